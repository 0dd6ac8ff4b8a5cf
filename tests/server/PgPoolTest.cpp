// The PostgreSQL pool: a bounded number of connections, requests that wait for one instead of
// failing, readers shared among the pool's connections, idle connections closed.
#include "server/Db.h"
#include "server/Demo.h"
#include "server/Migrations.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

class PgPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
        // The run's programs share the cluster, where roles are the cluster's: a reader role of
        // this program's own keeps the roles each test counts apart from those of the others.
        qputenv("MORVIK_PG_READER", reader.toUtf8());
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
    void TearDown() override {
        db.reset();
        qunsetenv("MORVIK_PG_READER");
    }
    int64_t Count(const char* sql) {
        server::ConnHandle c = db->Acquire();
        return c->Query(QLatin1String(sql), {}).rows[0][0].toLongLong();
    }
    // Main connections, not counting the one that holds the server's roles.
    int64_t Backends() {
        return Count(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND usename = "
            "'plantillas'"
            " AND pid NOT IN (SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND classid = 74115)");
    }
    int64_t Readers() {
        return Count("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                     " AND usename LIKE 'plantillas_lector%'");
    }
    // Roles of this program's readers, as a LIKE pattern.
    QString Roles() const { return reader + QStringLiteral("\\_s%"); }
    int64_t RoleCount() {
        return Count(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname LIKE '%1'")
                         .arg(Roles())
                         .toUtf8()
                         .constData());
    }
    const QString reader = QStringLiteral("plantillas_lector_p%1").arg(::getpid());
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

TEST_F(PgPoolTest, AFreedReaderGoesAtOnceToTheNextAndIdleOnesClose) {
    const server::ClientLimits limits;
    QVariant first, second;
    QElapsedTimer t;
    t.start();
    qint64 waited = 0;
    {
        server::ConnHandle a = db->Acquire(), b = db->Acquire();
        std::thread holder([&] {
            first = a->ClientQuery(QStringLiteral("SELECT pg_backend_pid() FROM (SELECT pg_sleep(0.6)) s"),
                                   {}, limits, {1})
                        .rows[0][0];
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The one reader is busy: this waits for it, and gets it as soon as it is free.
        second = b->ClientQuery(QStringLiteral("SELECT pg_backend_pid()"), {}, limits, {1}).rows[0][0];
        waited = t.elapsed();
        holder.join();
    }
    EXPECT_EQ(first, second);
    EXPECT_LT(waited, 1200);
    EXPECT_EQ(RoleCount(), 1);
    // Idle readers close and take their roles with them; the main connections go down to one.
    for (int i = 0; i < 50 && (Backends() > 1 || Readers() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Readers(), 0);
    EXPECT_EQ(Backends(), 1); // the one asking
    EXPECT_EQ(RoleCount(), 0);
}

TEST_F(PgPoolTest, AReaderIsResetAndKeptBetweenClientStatements) {
    server::ConnHandle a = db->Acquire();
    const server::ClientLimits limits;
    const QString pid = QStringLiteral("SELECT pg_backend_pid()");
    const QVariant first = a->ClientQuery(pid, {}, limits, {1}).rows[0][0];
    // A session lock or a session setting taken by one statement is gone for the next.
    a->ClientQuery(QStringLiteral("SELECT pg_advisory_lock(99), set_config('work_mem', '77MB', false)"), {},
                   limits, {1});
    EXPECT_NE(a->ClientQuery(QStringLiteral("SELECT current_setting('work_mem')"), {}, limits, {1})
                  .rows[0][0]
                  .toString(),
              QStringLiteral("77MB"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a->ClientQuery(pid, {}, limits, {1}).rows[0][0], first);
    // Statements kept prepared on the reader: one that fails to prepare fails the same way again,
    // and more of them than the reader keeps still run.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(a->ClientQuery(QStringLiteral("SELECT FROM WHERE"), {}, limits, {1}), server::DbError);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(a->ClientQuery(QStringLiteral("SELECT %1 + :X").arg(i),
                                 {{QStringLiteral("X"), wire::FieldType::ftInteger, 1}}, limits, {1})
                      .rows[0][0]
                      .toInt(),
                  i + 1);
    EXPECT_EQ(a->ClientQuery(QStringLiteral("SELECT 0 + :X"),
                             {{QStringLiteral("X"), wire::FieldType::ftInteger, 2}}, limits, {1})
                  .rows[0][0]
                  .toInt(),
              2);
    EXPECT_EQ(a->ClientQuery(pid, {}, limits, {1}).rows[0][0], first);
    EXPECT_EQ(
        a->Query(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 99"),
                 {})
            .rows[0][0]
            .toInt(),
        0);
}

// A reader waits in the transaction of its next statement: the scope signed for one statement
// must not open the rows of its companies to the next one, and a transaction that waited long is
// not the one a statement runs in (now() would be stale).
TEST_F(PgPoolTest, AScopeHoldsForItsOwnStatementAndAStatementRunsInAFreshTransaction) {
    server::ConnHandle a = db->Acquire();
    a->Exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'Una'), (2, 'Otra')"));
    const server::ClientLimits limits;
    const QString seen = QStringLiteral("SELECT count(*) FROM GN_EMPRE");
    const QString signedScope =
        a->ClientQuery(QStringLiteral("SELECT current_setting('morvik.alcance')"), {}, limits, {2})
            .rows[0][0]
            .toString();
    EXPECT_TRUE(signedScope.startsWith(QStringLiteral("2|"))) << signedScope.toStdString();
    for (int i = 0; i < 3; ++i) {
        // The same reader, its next transaction: the earlier statement's scope is no key to it.
        const server::QueryResult r =
            a->ClientQuery(QStringLiteral("SELECT set_config('morvik.alcance', :S, true), (SELECT count(*) "
                                          "FROM GN_EMPRE WHERE COD_EMPR = 2)"),
                           {{QStringLiteral("S"), wire::FieldType::ftString, signedScope}}, limits, {1});
        EXPECT_EQ(r.rows[0][1].toInt(), 0);
        EXPECT_EQ(a->ClientQuery(seen, {}, limits, {1}).rows[0][0].toInt(), 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const server::QueryResult late = a->ClientQuery(
        QStringLiteral("SELECT extract(epoch from clock_timestamp() - now()) * 1000"), {}, limits, {1});
    EXPECT_LT(late.rows[0][0].toDouble(), 200.0);
    EXPECT_EQ(a->ClientQuery(seen, {}, limits, {2}).rows[0][0].toInt(), 1);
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
                    server::SeedDemo(*db, QStringLiteral("contraseña-demo"));
                    ++started;
                } catch (const server::DbError& e) {
                    errors[size_t(i)] = e.text.toStdString();
                }
            });
        for (std::thread& t : servers)
            t.join();
        EXPECT_EQ(started, 5) << errors[0] << errors[1] << errors[2] << errors[3] << errors[4];
        // The demo data once, by whichever came first.
        std::unique_ptr<server::Db> db = server::OpenDb(url);
        server::ConnHandle c = db->Acquire();
        EXPECT_EQ(c->Query(QStringLiteral("SELECT count(*) FROM SG_USUAR"), {}).rows[0][0].toInt(), 1);
    }
}

TEST_F(PgPoolTest, ARowPastTheAnswerIsRefusedBeforeItTravelsAndTheReaderServesOn) {
    server::ConnHandle a = db->Acquire();
    server::ClientLimits limits;
    limits.answerBytes = 1 << 20;
    const QString pid = QStringLiteral("SELECT pg_backend_pid()");
    const QVariant before = a->ClientQuery(pid, {}, limits, {1}).rows[0][0];
    try {
        a->ClientQuery(
            QStringLiteral("SELECT repeat('x', 400000) a, repeat('y', 400000) b, repeat('z', 400000) c"), {},
            limits, {1});
        FAIL() << "a row past the answer's size";
    } catch (const server::DbError& e) {
        EXPECT_EQ(e.kind, server::DbError::Refused);
        EXPECT_TRUE(e.text.contains(QStringLiteral("tamaño permitido"))) << e.text.toStdString();
    }
    // Refused by the backend: the session is reset as after any failed statement, not replaced.
    EXPECT_EQ(a->ClientQuery(pid, {}, limits, {1}).rows[0][0], before);
    // The wrapper keeps what the statement was: its order, its names, a closing ';'.
    const server::QueryResult r = a->ClientQuery(
        QStringLiteral("SELECT g AS n, g AS n FROM generate_series(1, 3) g ORDER BY g DESC; -- fin"), {},
        limits, {1});
    ASSERT_EQ(r.fields.size(), 2);
    EXPECT_EQ(r.fields[0].name, QStringLiteral("N"));
    ASSERT_EQ(r.rows.size(), 3);
    EXPECT_EQ(r.rows[0][0].toInt(), 3);
    EXPECT_EQ(r.rows[2][1].toInt(), 1);
}

// The library's texts name its internals; the user gets one Spanish answer for each fault.
TEST_F(PgPoolTest, StatementFaultsAreAnsweredInSpanish) {
    server::ConnHandle a = db->Acquire();
    const server::ClientLimits limits;
    struct Case {
        QString sql;
        wire::ParamList params;
        const char* says;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("SELECT NOM_TIPO FROM GN_DETID WHERE COD_TIPO = :CODIGO"),
         {{QStringLiteral("CODIGO"), wire::FieldType::ftUnknown, QStringLiteral("ocho")}},
         "no tiene el tipo esperado (parámetro CODIGO)"},
        {QStringLiteral("SELECT NO_EXISTE FROM GN_DETID"), {}, "la columna no_existe no existe"},
        {QStringLiteral("SELECT 1 FROM NO_HAY"), {}, "la tabla no_hay no existe"},
        {QStringLiteral("SELECT 1 FROM GN_DETID WHERE"), {}, "error de sintaxis"},
        {QStringLiteral("SELECT 1 / 0"), {}, "División por cero"},
        {QStringLiteral("SELECT CAST('abc' AS VARCHAR(2))::char(1)::int"), {}, "no tiene el tipo esperado"},
        {QStringLiteral("SELECT (SELECT 1 UNION ALL SELECT 2)"), {}, "más de una fila"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        try {
            a->ClientQuery(c.sql, c.params, limits, {1});
            ADD_FAILURE() << "it ran";
        } catch (const server::DbError& e) {
            EXPECT_EQ(e.kind, server::DbError::Refused);
            EXPECT_TRUE(e.text.contains(QString::fromUtf8(c.says))) << e.text.toStdString();
            EXPECT_FALSE(e.text.contains(QLatin1String("ERROR"))) << e.text.toStdString();
        }
    }
    // The server's own statements too, when the value is the client's.
    try {
        a->Query(QStringLiteral("SELECT 1 FROM GN_DETID WHERE COD_TIPO = :C"),
                 {{QStringLiteral("C"), wire::FieldType::ftUnknown, QStringLiteral("ocho")}});
        ADD_FAILURE() << "it ran";
    } catch (const server::DbError& e) {
        EXPECT_EQ(e.kind, server::DbError::Refused);
        EXPECT_TRUE(e.text.contains(QStringLiteral("parámetro C"))) << e.text.toStdString();
    }
}

// A reader given up in the middle of a statement does not leave its backend at work.
TEST_F(PgPoolTest, AGivenUpStatementEndsOnTheServer) {
    server::ConnHandle a = db->Acquire();
    server::ClientLimits limits;
    limits.rowLimit = 3;
    const qint64 pid =
        a->ClientQuery(QStringLiteral("SELECT pg_backend_pid()"), {}, limits, {1}).rows[0][0].toLongLong();
    QElapsedTimer t;
    t.start();
    // Rows large enough for the backend to send each at once, then a long silence in which it
    // would not notice the connection is gone.
    try {
        a->ClientQuery(QStringLiteral("SELECT repeat('x', 9000) FROM generate_series(1, 10) UNION ALL"
                                      " SELECT repeat('y', 9000) FROM (SELECT pg_sleep(8)) s"),
                       {}, limits, {1});
        ADD_FAILURE() << "past the row limit";
    } catch (const server::DbError& e) {
        EXPECT_TRUE(e.text.contains(QStringLiteral("3 filas"))) << e.text.toStdString();
    }
    EXPECT_LT(t.elapsed(), 3000);
    int64_t active = 1;
    for (int i = 0; i < 20 && active > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        active = Count(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1")
                           .arg(pid)
                           .toUtf8()
                           .constData());
    }
    EXPECT_EQ(active, 0);
    EXPECT_EQ(RoleCount(), 0);
}

// Reader roles of a server that is gone are dropped by the next start; a live server's are not,
// even one it has just made and not yet logged in with.
TEST_F(PgPoolTest, OnlyTheReaderRolesOfServersThatAreGoneAreDropped) {
    server::ConnHandle c = db->Acquire();
    const QString conninfo =
        c->Query(QStringLiteral("SELECT 'host=127.0.0.1 port=' || current_setting('port') || ' dbname=' || "
                                "current_database()"
                                " || ' user=plantillas'"),
                 {})
            .rows[0][0]
            .toString();
    PGconn* live = PQconnectdb(conninfo.toUtf8().constData());
    ASSERT_EQ(PQstatus(live), CONNECTION_OK);
    auto exec = [](PGconn* on, const char* sql) {
        PGresult* r = PQexec(on, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    };
    // 0x0a0b0c0d is alive (its lock is held); 0x0e0f0102 is not.
    const QString alive = reader + QStringLiteral("_s0a0b0c0d_1"),
                  dead = reader + QStringLiteral("_s0e0f0102_1");
    ASSERT_TRUE(exec(live, "SELECT pg_advisory_lock(74115, 168496141)"));
    for (const QString& role : {alive, dead})
        ASSERT_TRUE(exec(
            live, QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE %2").arg(role, reader).toUtf8().constData()));
    c.reset();
    auto roles = [&] {
        return Count(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname IN ('%1', '%2')")
                         .arg(alive, dead)
                         .toUtf8()
                         .constData());
    };
    server::Migrate(*db);
    EXPECT_EQ(roles(), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = '%1'")
                        .arg(alive)
                        .toUtf8()
                        .constData()),
              1);
    PQfinish(live); // that server ends, however it ends
    for (int i = 0;
         i < 50 && Count("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = 74115"
                         " AND objid = 168496141") > 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server::Migrate(*db);
    EXPECT_EQ(roles(), 0);
}

// The test cluster has 200 connections, 3 of them for superusers.
TEST_F(PgPoolTest, TheServerSaysWhenItsPoolCannotFitTheCluster) {
    EXPECT_TRUE(db->CapacityWarning().isEmpty()) << db->CapacityWarning().toStdString();
    server::PgPoolOptions o;
    o.maxConnections = 190;
    o.maxReaders = 8;
    server::SetPgPoolOptions(o);
    std::unique_ptr<server::Db> big = server::OpenDb(testsupport::PgCluster::Shared()->NewDatabase());
    server::SetPgPoolOptions({});
    const QString said = big->CapacityWarning();
    EXPECT_TRUE(said.contains(QStringLiteral("max_connections 200, 3 reservadas"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("hasta 200 (--pg-connections 190 + --pg-readers 8 + 2)")))
        << said.toStdString();
}

} // namespace
