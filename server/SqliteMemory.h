#pragma once
// What SQLite allocates while a client statement runs on a thread is that statement's: held
// against its own limit and against the request's share of the memory budget. Past either, the
// allocation fails and SQLite ends the statement with SQLITE_NOMEM, its handle intact for the
// next one. SQLite's own heap limits are process-wide: they would fail other users' writes.
// Likewise the temporary files its sorts and temporary results spill to, on handles opened with
// the VFS kStatementVfs: past the statement's limit a write fails with SQLITE_FULL.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace server {

class MemoryCharge;

// Puts the counting allocator under SQLite, before the first handle of the server opens: SQLite
// used before (its handles all closed) is shut down for it. False when that failed (then nothing
// is counted).
bool InstallSqliteAllocator();

// The name of a VFS that counts temporary files for the statement running, registered by
// RegisterStatementVfs (again: no effect).
inline constexpr const char* kStatementVfs = "plantillas-sentencia";
void RegisterStatementVfs();

// Counts what SQLite allocates on this thread from construction to destruction.
class SqliteStatementMemory {
public:
    enum Refusal { None, PastLimit, PastBudget, PastTempLimit, PastDeadline };
    SqliteStatementMemory(std::size_t limit, MemoryCharge* charge, std::int64_t tempLimit = INT64_MAX);
    ~SqliteStatementMemory();
    SqliteStatementMemory(const SqliteStatementMemory&) = delete;
    SqliteStatementMemory& operator=(const SqliteStatementMemory&) = delete;
    Refusal Refused() const { return refusal; }

    // The allocator's bookkeeping.
    std::uint64_t generation; // tags the blocks counted for this statement
    std::size_t limit, held = 0;
    MemoryCharge* charge;
    std::int64_t tempLimit, tempHeld = 0;
    // Past it, what a statement could still build fails: a row of many calls, each over a large
    // value, is one engine step that its interrupt reaches only at the end.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    Refusal refusal = None;

private:
    SqliteStatementMemory* m_previous;
};

} // namespace server
