// What SQLite allocates for a client statement is held against the statement's limit and the
// request's charge: past either the statement fails alone, the handle goes on, and what it held
// is given back.
#include "server/SqliteMemory.h"
#include "server/MemoryBudget.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

int Step(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc;
}

TEST(SqliteMemoryTest, AStatementPastItsLimitOrTheBudgetFailsAloneAndGivesBack) {
    server::InstallSqliteAllocator(); // false when SQLite was used first in this process
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Ten values of 4 MB in one row: 40 MB held at once by the engine.
    const char* wide =
        "SELECT printf('%.*c', 4000000, 'a'), printf('%.*c', 4000000, 'b'), printf('%.*c', 4000000, 'c'), "
        "printf('%.*c', 4000000, 'd'), printf('%.*c', 4000000, 'e'), printf('%.*c', 4000000, 'f'), "
        "printf('%.*c', 4000000, 'g'), printf('%.*c', 4000000, 'h'), printf('%.*c', 4000000, 'i'), "
        "printf('%.*c', 4000000, 'j')";
    server::MemoryBudget budget(256u << 20);
    {
        server::MemoryCharge charge(&budget);
        server::SqliteStatementMemory memory(16u << 20, &charge);
        EXPECT_EQ(Step(db, wide), SQLITE_NOMEM);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::PastLimit);
    }
    EXPECT_EQ(budget.Used(), 0u);
    {
        server::MemoryCharge other(&budget);
        ASSERT_TRUE(other.Take(240u << 20)); // another request holds most of the budget
        server::MemoryCharge charge(&budget);
        server::SqliteStatementMemory memory(128u << 20, &charge);
        EXPECT_EQ(Step(db, wide), SQLITE_NOMEM);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::PastBudget);
    }
    EXPECT_EQ(budget.Used(), 0u);
    {
        server::MemoryCharge charge(&budget);
        server::SqliteStatementMemory memory(128u << 20, &charge);
        EXPECT_EQ(Step(db, wide), SQLITE_ROW);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::None);
    }
    EXPECT_EQ(budget.Used(), 0u);
    {
        // Past its time, what the row still builds fails at once: one engine step of many calls.
        server::SqliteStatementMemory memory(128u << 20, nullptr);
        memory.deadline = std::chrono::steady_clock::now();
        EXPECT_EQ(Step(db, wide), SQLITE_NOMEM);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::PastDeadline);
    }
    // Outside a statement nothing is counted or refused: the server's own work.
    EXPECT_EQ(Step(db, wide), SQLITE_ROW);
    EXPECT_EQ(Step(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"), SQLITE_DONE);
    sqlite3_close(db);
}

TEST(SqliteMemoryTest, TemporaryFilesPastTheStatementsLimitFailIt) {
    server::InstallSqliteAllocator();
    server::RegisterStatementVfs();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, server::kStatementVfs),
              SQLITE_OK);
    ASSERT_EQ(Step(db, "PRAGMA temp_store=FILE"), SQLITE_DONE);
    ASSERT_EQ(Step(db, "PRAGMA cache_size=-256"), SQLITE_DONE);
    // Some 20 MB of distinct keys: past the cache, into a temporary file.
    const char* distinct = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
                           "SELECT count(DISTINCT printf('%d-%.*c', x, 200, 'k')) FROM n";
    {
        server::SqliteStatementMemory memory(SIZE_MAX, nullptr, 4 << 20);
        EXPECT_EQ(Step(db, distinct), SQLITE_FULL);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::PastTempLimit);
    }
    {
        server::SqliteStatementMemory memory(SIZE_MAX, nullptr, 256 << 20);
        EXPECT_EQ(Step(db, distinct), SQLITE_ROW);
        EXPECT_EQ(memory.Refused(), server::SqliteStatementMemory::None);
    }
    EXPECT_EQ(Step(db, distinct), SQLITE_ROW); // the server's own work: not counted
    sqlite3_close(db);
}

} // namespace
