/*
 * Bounds the heap and temporary disk space SQLite may take while one statement runs on a thread. A
 * SqliteStatementMemory object makes itself the thread's current statement for its lifetime, and
 * both the allocator callbacks and the file wrappers look it up there, since SQLite passes them no
 * such context. A refused request leaves its reason in the statement and reaches SQLite as a null
 * block or SQLITE_FULL. The allocator must be installed before SQLite is initialized, while the
 * VFS is registered under its own name and affects just the connections that ask for it.
 */
#include "server/SqliteMemory.h"

#include "server/MemoryBudget.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace server {

namespace {

// Before each block: its size, and the statement it was counted for (0: none). Sixteen bytes
// keep malloc's alignment.
struct Header {
    // Bytes asked for, without this header: a request for 100 takes 116 from malloc but counts as
    // 100.
    std::uint64_t size;
    std::uint64_t generation;
};
static_assert(sizeof(Header) == 16);

// Null outside a statement; allocations then go through uncounted, with generation 0.
thread_local SqliteStatementMemory* t_statement = nullptr;
std::atomic<std::uint64_t> g_generation{0};

// Takes n bytes for the statement, or records why not and changes no count. The shared budget is
// asked last, so a refusal by the deadline or the limit has nothing to give back to it.
bool Admit(SqliteStatementMemory* s, std::size_t n) {
    // The clock only for blocks of some size: those are what takes time to fill.
    if (n >= 4096 && std::chrono::steady_clock::now() > s->deadline) {
        s->refusal = SqliteStatementMemory::PastDeadline;
        return false;
    }
    // Reaching the limit exactly is allowed: with 900 held and a limit of 1000, 100 more pass and
    // 101 do not.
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

// Compares numbers, not addresses, because a later statement object may sit where an ended one
// was. Blocks left over from the earlier one then don't lower the new one's count.
bool Counted(const Header* h, const SqliteStatementMemory* s) {
    return s && h->generation != 0 && h->generation == s->generation;
}

// Counts before allocating, so a refused request never reaches malloc; if malloc itself fails, the
// count is undone.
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

// The block keeps its old contents and count when this fails, as SQLite expects. p must not be
// null, because its header is read at once.
void* Realloc(void* p, int bytes) {
    const std::size_t n = std::size_t(bytes);
    Header* h = static_cast<Header*>(p) - 1;
    SqliteStatementMemory* s = t_statement;
    const bool mine = Counted(h, s);
    // Read before std::realloc, which may free the old header.
    const std::size_t old = h->size;
    // What the statement takes in addition: the growth of its own block, or all of another's.
    const std::size_t more = mine ? (n > old ? n - old : 0) : (s ? n : 0);
    // Growing the statement's own block from 100 to 160 admits 60; resizing another's block to 160
    // admits all 160, as it belongs to this statement afterwards.
    if (more && !Admit(s, more)) return nullptr;
    auto* g = static_cast<Header*>(std::realloc(h, sizeof(Header) + n));
    if (!g) {
        if (more) Release(s, more);
        return nullptr;
    }
    // A shrink is credited once it has succeeded: from 160 to 100 gives back 60.
    if (mine && n < old) Release(s, old - n);
    g->size = n;
    g->generation = s ? s->generation : 0;
    return g + 1;
}

int Size(void* p) {
    return int((static_cast<Header*>(p) - 1)->size);
}
// Next multiple of 8: 13 becomes 16, and 16 stays.
int Roundup(int n) {
    return (n + 7) & ~7;
}
int Init(void*) {
    return SQLITE_OK;
}
void Shutdown(void*) {}

// A file of the counting VFS: the real one after it. Only temporary files are counted, by the
// highest byte written, as SQLite deletes them when it closes them.
struct TempFile {
    // Must stay the first member: SQLite holds a pointer to it, which Of casts back to the whole
    // TempFile.
    sqlite3_file base;
    bool temporary;
    sqlite3_int64 size;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(TempFile) % 8 == 0);

TempFile* Of(sqlite3_file* f) {
    return reinterpret_cast<TempFile*>(f);
}
// The real methods expect their own file object, so the wrappers pass this one on instead of f.
sqlite3_file* RealOf(sqlite3_file* f) {
    return Of(f)->Real();
}

int TempClose(sqlite3_file* f) {
    return RealOf(f)->pMethods->xClose(RealOf(f));
}
int TempRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o);
}
int TempWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    TempFile* t = Of(f);
    SqliteStatementMemory* s = t_statement;
    if (t->temporary && s && o + n > t->size) {
        // Counts up to the end of the write, gaps included: with size 4096, writing 4096 bytes at
        // 8192 ends at 12288 and grows by 8192.
        const sqlite3_int64 grow = o + n - t->size;
        if (s->tempHeld + grow > s->tempLimit) {
            s->refusal = SqliteStatementMemory::PastTempLimit;
            return SQLITE_FULL;
        }
        s->tempHeld += grow;
    }
    const int rc = t->Real()->pMethods->xWrite(t->Real(), b, n, o);
    // Moves only after a successful write, and also when no statement is current, so a later
    // statement pays just for growth beyond it.
    if (rc == SQLITE_OK && o + n > t->size) t->size = o + n;
    return rc;
}
int TempTruncate(sqlite3_file* f, sqlite3_int64 n) {
    // A later write beyond n counts as growth again.
    if (n < Of(f)->size) Of(f)->size = n;
    return RealOf(f)->pMethods->xTruncate(RealOf(f), n);
}
int TempSync(sqlite3_file* f, int flags) {
    return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
int TempFileSize(sqlite3_file* f, sqlite3_int64* n) {
    return RealOf(f)->pMethods->xFileSize(RealOf(f), n);
}
int TempLock(sqlite3_file* f, int l) {
    return RealOf(f)->pMethods->xLock(RealOf(f), l);
}
int TempUnlock(sqlite3_file* f, int l) {
    return RealOf(f)->pMethods->xUnlock(RealOf(f), l);
}
int TempCheckReserved(sqlite3_file* f, int* r) {
    return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), r);
}
int TempFileControl(sqlite3_file* f, int op, void* a) {
    return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a);
}
int TempSectorSize(sqlite3_file* f) {
    return RealOf(f)->pMethods->xSectorSize(RealOf(f));
}
int TempDevice(sqlite3_file* f) {
    return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
}
int TempShmMap(sqlite3_file* f, int i, int sz, int e, void volatile** p) {
    return RealOf(f)->pMethods->xShmMap(RealOf(f), i, sz, e, p);
}
int TempShmLock(sqlite3_file* f, int o, int n, int fl) {
    return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, fl);
}
void TempShmBarrier(sqlite3_file* f) {
    RealOf(f)->pMethods->xShmBarrier(RealOf(f));
}
int TempShmUnmap(sqlite3_file* f, int d) {
    return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d);
}
int TempFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return RealOf(f)->pMethods->xFetch(RealOf(f), o, n, p);
}
int TempUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return RealOf(f)->pMethods->xUnfetch(RealOf(f), o, p);
}

// Version 3 promises SQLite the shared-memory and fetch methods too. These wrappers call the real
// ones unchecked, which is why TempOpen uses the table only over a real file of version 3 or
// higher.
const sqlite3_io_methods kTempMethods = {
    3,           TempClose,      TempRead,          TempWrite,       TempTruncate,   TempSync,   TempFileSize,
    TempLock,    TempUnlock,     TempCheckReserved, TempFileControl, TempSectorSize, TempDevice, TempShmMap,
    TempShmLock, TempShmBarrier, TempShmUnmap,      TempFetch,       TempUnfetch};

sqlite3_vfs* RealVfs(sqlite3_vfs* v) {
    return static_cast<sqlite3_vfs*>(v->pAppData);
}

int TempOpen(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    TempFile* t = Of(f);
    t->temporary = flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB |
                            SQLITE_OPEN_SUBJOURNAL);
    t->size = 0;
    const int rc = RealVfs(v)->xOpen(RealVfs(v), name, t->Real(), flags, outFlags);
    // SQLite closes a file whose methods are set, even when its opening failed.
    t->base.pMethods = t->Real()->pMethods && t->Real()->pMethods->iVersion >= 3 ? &kTempMethods : nullptr;
    // With null methods in base SQLite won't call xClose, so the real file is closed here, and a
    // successful open is turned into an error.
    if (t->Real()->pMethods && !t->base.pMethods) {
        t->Real()->pMethods->xClose(t->Real());
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    return rc;
}

} // namespace

void RegisterStatementVfs() {
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs v;
    static std::once_flag once;
    std::call_once(once, [] {
        // The lookup initializes SQLite, after which sqlite3_config refuses changes until a
        // shutdown; InstallSqliteAllocator therefore belongs before this.
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        v = *real;
        v.iVersion = 2;
        // SQLite allocates this many bytes per file: room for TempFile and, right behind it, the
        // real VFS's own object.
        v.szOsFile = int(sizeof(TempFile)) + real->szOsFile;
        v.zName = kStatementVfs;
        v.pNext = nullptr;
        v.pAppData = real;
        v.xOpen = TempOpen;
        // The others take the real VFS, whatever they do with it.
        v.xDelete = [](sqlite3_vfs* x, const char* n, int s) {
            return RealVfs(x)->xDelete(RealVfs(x), n, s);
        };
        v.xAccess = [](sqlite3_vfs* x, const char* n, int fl, int* r) {
            return RealVfs(x)->xAccess(RealVfs(x), n, fl, r);
        };
        v.xFullPathname = [](sqlite3_vfs* x, const char* n, int sz, char* out) {
            return RealVfs(x)->xFullPathname(RealVfs(x), n, sz, out);
        };
        v.xDlOpen = nullptr;
        v.xDlError = nullptr;
        v.xDlSym = nullptr;
        v.xDlClose = nullptr;
        v.xRandomness = [](sqlite3_vfs* x, int n, char* out) {
            return RealVfs(x)->xRandomness(RealVfs(x), n, out);
        };
        v.xSleep = [](sqlite3_vfs* x, int us) { return RealVfs(x)->xSleep(RealVfs(x), us); };
        v.xCurrentTime = [](sqlite3_vfs* x, double* t) { return RealVfs(x)->xCurrentTime(RealVfs(x), t); };
        v.xGetLastError = [](sqlite3_vfs* x, int n, char* out) {
            return RealVfs(x)->xGetLastError(RealVfs(x), n, out);
        };
        v.xCurrentTimeInt64 = [](sqlite3_vfs* x, sqlite3_int64* t) {
            return RealVfs(x)->xCurrentTimeInt64(RealVfs(x), t);
        };
        v.xSetSystemCall = nullptr;
        v.xGetSystemCall = nullptr;
        v.xNextSystemCall = nullptr;
        // The 0 keeps the real VFS as the default.
        sqlite3_vfs_register(&v, 0);
    });
}

bool InstallSqliteAllocator() {
    static const sqlite3_mem_methods methods = {Malloc,  Free, Realloc,  Size,
                                                Roundup, Init, Shutdown, nullptr};
    // Fails once SQLite is initialized. Blocks from the former allocator carry no Header, so Free
    // and Realloc must never be handed one.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK) return true;
    // Initialized by an earlier use, whose handles are closed by now (the server's own come after
    // this): without the allocator no statement would be bounded.
    return sqlite3_shutdown() == SQLITE_OK && sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

// Numbers start at 1, leaving 0 for uncounted blocks; relaxed order is enough, as they need only
// be unique. Objects may nest on a thread, the innermost being the one that counts.
SqliteStatementMemory::SqliteStatementMemory(std::size_t l, MemoryCharge* c, std::int64_t t)
    : generation(g_generation.fetch_add(1, std::memory_order_relaxed) + 1), limit(l), charge(c), tempLimit(t),
      m_previous(t_statement) {
    t_statement = this;
}

// Must run on the constructing thread and in reverse order of construction, or the wrong statement
// becomes current.
SqliteStatementMemory::~SqliteStatementMemory() {
    t_statement = m_previous;
}

} // namespace server
