#include "server/SqliteMemory.h"

#include "server/MemoryBudget.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

namespace server {

namespace {

// Before each block: its size, and the statement it was counted for (0: none). Sixteen bytes
// keep malloc's alignment.
struct Header {
    std::uint64_t size;
    std::uint64_t generation;
};
static_assert(sizeof(Header) == 16);

thread_local SqliteStatementMemory* t_statement = nullptr;
std::atomic<std::uint64_t> g_generation{0};

bool Admit(SqliteStatementMemory* s, std::size_t n) {
    if (s->held + n > s->limit) {
        s->refusal = SqliteStatementMemory::PastLimit;
        return false;
    }
    if (s->charge && !s->charge->Take(n)) {
        s->refusal = SqliteStatementMemory::PastBudget;
        return false;
    }
    s->held += n;
    return true;
}

void Release(SqliteStatementMemory* s, std::size_t n) {
    s->held -= n;
    if (s->charge) s->charge->Give(n);
}

bool Counted(const Header* h, const SqliteStatementMemory* s) {
    return s && h->generation != 0 && h->generation == s->generation;
}

void* Malloc(int bytes) {
    const std::size_t n = std::size_t(bytes);
    SqliteStatementMemory* s = t_statement;
    if (s && !Admit(s, n)) return nullptr;
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (!h) {
        if (s) Release(s, n);
        return nullptr;
    }
    h->size = n;
    h->generation = s ? s->generation : 0;
    return h + 1;
}

void Free(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (SqliteStatementMemory* s = t_statement; Counted(h, s)) Release(s, h->size);
    std::free(h);
}

void* Realloc(void* p, int bytes) {
    const std::size_t n = std::size_t(bytes);
    Header* h = static_cast<Header*>(p) - 1;
    SqliteStatementMemory* s = t_statement;
    const bool mine = Counted(h, s);
    const std::size_t old = h->size;
    // What the statement takes in addition: the growth of its own block, or all of another's.
    const std::size_t more = mine ? (n > old ? n - old : 0) : (s ? n : 0);
    if (more && !Admit(s, more)) return nullptr;
    auto* g = static_cast<Header*>(std::realloc(h, sizeof(Header) + n));
    if (!g) {
        if (more) Release(s, more);
        return nullptr;
    }
    if (mine && n < old) Release(s, old - n);
    g->size = n;
    g->generation = s ? s->generation : 0;
    return g + 1;
}

int Size(void* p) { return int((static_cast<Header*>(p) - 1)->size); }
int Roundup(int n) { return (n + 7) & ~7; }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

} // namespace

bool InstallSqliteAllocator() {
    static const sqlite3_mem_methods methods = {Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

SqliteStatementMemory::SqliteStatementMemory(std::size_t l, MemoryCharge* c)
    : generation(g_generation.fetch_add(1, std::memory_order_relaxed) + 1), limit(l), charge(c),
      m_previous(t_statement) {
    t_statement = this;
}

SqliteStatementMemory::~SqliteStatementMemory() { t_statement = m_previous; }

} // namespace server
