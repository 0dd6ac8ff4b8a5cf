// The PostgreSQL pool: a bounded number of connections, requests that wait for one instead of
// failing, readers shared among the pool's connections, idle connections closed.
#include "server/Db.h"
#include "server/Migrations.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace {

class PgPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
        server::PgPoolOptions o;
        o.maxConnections = 2;
        o.maxReaders = 1;
        o.idleSeconds = 1;
        o.waitMs = 1500;
        server::SetPgPoolOptions(o);
        db = server::OpenDb(pg->NewDatabase());
        server::SetPgPoolOptions({});
        server::Migrate(*db);
    }
    int64_t Backends() {
        server::ConnHandle c = db->Acquire();
        return c
            ->Query(
                QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"),
                {})
            .rows[0][0]
            .toLongLong();
    }
    std::unique_ptr<server::Db> db;
};

TEST_F(PgPoolTest, RequestsWaitForAConnectionAndFailClearlyPastTheWait) {
    server::ConnHandle a = db->Acquire(), b = db->Acquire();
    // A third waits while both are in use, and gets the first one given back.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        server::ConnHandle c = db->Acquire();
        got = c->Query(QStringLiteral("SELECT 1"), {}).rows.size() == 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    a.reset();
    waiter.join();
    EXPECT_TRUE(got);

    a = db->Acquire();
    QElapsedTimer t;
    t.start();
    try {
        db->Acquire();
        FAIL() << "a third connection past the maximum";
    } catch (const server::DbError& e) {
        EXPECT_EQ(e.kind, server::DbError::Busy);
        EXPECT_TRUE(e.text.contains(QStringLiteral("conexión libre"))) << e.text.toStdString();
    }
    EXPECT_GE(t.elapsed(), 1400);
}

TEST_F(PgPoolTest, ReadersAreSharedAndIdleConnectionsClose) {
    {
        server::ConnHandle a = db->Acquire(), b = db->Acquire();
        const server::ClientLimits limits;
        EXPECT_EQ(a->ClientQuery(QStringLiteral("SELECT 1"), {}, limits, {1}).rows.size(), 1);
        a.reset(); // idle now, with its reader
        // The one reader slot is taken by an idle connection: it gives it up.
        EXPECT_EQ(b->ClientQuery(QStringLiteral("SELECT 2"), {}, limits, {1}).rows.size(), 1);
    }
    EXPECT_GE(Backends(), 2);
    for (int i = 0; i < 50 && Backends() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Backends(), 1); // the one asking
}

TEST_F(PgPoolTest, AReaderIsResetAndKeptBetweenClientStatements) {
    server::ConnHandle a = db->Acquire();
    const server::ClientLimits limits;
    const QString pid = QStringLiteral("SELECT pg_backend_pid()");
    const QVariant first = a->ClientQuery(pid, {}, limits, {1}).rows[0][0];
    // A session lock taken by one statement is gone for the next.
    a->ClientQuery(QStringLiteral("SELECT pg_advisory_lock(99)"), {}, limits, {1});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->ClientQuery(pid, {}, limits, {1}).rows[0][0], first);
    EXPECT_EQ(a->Query(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 99"), {})
                  .rows[0][0]
                  .toInt(),
              0);
}

// Servers starting at once on one database: every one migrates, grants and starts.
TEST(PgStartTest, ServersStartingTogetherAllStart) {
    testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
    if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
    for (int round = 0; round < 2; ++round) {
        const QString url = pg->NewDatabase();
        std::vector<std::thread> servers;
        std::atomic<int> started{0};
        std::vector<std::string> errors(5);
        for (int i = 0; i < 5; ++i)
            servers.emplace_back([&, i] {
                try {
                    std::unique_ptr<server::Db> db = server::OpenDb(url);
                    server::Migrate(*db);
                    ++started;
                } catch (const server::DbError& e) {
                    errors[size_t(i)] = e.text.toStdString();
                }
            });
        for (std::thread& t : servers) t.join();
        EXPECT_EQ(started, 5) << errors[0] << errors[1] << errors[2] << errors[3] << errors[4];
    }
}

} // namespace
