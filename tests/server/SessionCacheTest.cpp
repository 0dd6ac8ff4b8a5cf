// Sessions come from the server's memory: what this server does holds at once, what another
// server on the same database does holds within the re-check interval, measured here.
#include "server/SessionCache.h"
#include "server/Auth.h"
#include "server/Demo.h"
#include "server/Dispatcher.h"
#include "server/Migrations.h"
#include "tests/support/PgCluster.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using wire::FieldType;

// Long enough that a loaded machine still asks twice within it; the bound allows for the same load.
constexpr int kRecheckMs = 1000;
constexpr int kSlackMs = 1000;

class SessionCacheTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        target = dir.filePath(QStringLiteral("sesiones.db"));
        if (GetParam() == "postgresql") {
            testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
            if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
            target = pg->NewDatabase();
        }
        // Two servers on one database, as behind a load balancer.
        dbA = server::OpenDb(target);
        server::Migrate(*dbA);
        server::SeedDemo(*dbA, QStringLiteral("demo-clave"));
        {
            server::ConnHandle c = dbA->Acquire();
            server::InTransaction(*c, [&] {
                server::SetUser(*c, QStringLiteral("ana"), QStringLiteral("ANA"), QStringLiteral("clave-ana"),
                                {1, 2});
            });
        }
        dbB = server::OpenDb(target);
        server::DispatcherOptions o;
        o.sessionRecheckMs = kRecheckMs;
        a = std::make_unique<server::Dispatcher>(*dbA, o);
        b = std::make_unique<server::Dispatcher>(*dbB, o);
        const server::Response login =
            a->Handle({"/v1/login", "", "", R"({"user":"ana","password":"clave-ana"})"});
        ASSERT_EQ(login.status, 200) << login.body;
        const size_t at = login.body.find("\"token\":\"") + 9;
        bearer = "Bearer " + login.body.substr(at, login.body.find('"', at) - at);
    }

    int Ask(const server::Dispatcher& d, const std::string& company = "") {
        return d.Handle({"/v1/methods/BuscarFechaServidor", bearer, company, R"({"args":[]})"}).status;
    }
    // Milliseconds until `d` answers `status`, or -1 after three seconds.
    qint64 MsUntil(const server::Dispatcher& d, int status, const std::string& company = "") {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 3000) {
            if (Ask(d, company) == status) return t.elapsed();
            QThread::msleep(10);
        }
        return -1;
    }
    // A change made by someone else: straight on the database, as another server would.
    void Elsewhere(const char* sql) {
        server::ConnHandle c = dbB->Acquire();
        c->Exec(QString::fromLatin1(sql), {});
    }

    QTemporaryDir dir;
    QString target;
    std::unique_ptr<server::Db> dbA, dbB;
    std::unique_ptr<server::Dispatcher> a, b;
    std::string bearer;
};

TEST_P(SessionCacheTest, ARequestIsAnsweredFromMemoryUntilTheRecheck) {
    ASSERT_EQ(Ask(*a), 200);
    Elsewhere("DELETE FROM SG_TOKEN");
    // The database no longer knows the token, yet the session in memory still answers...
    EXPECT_EQ(Ask(*a), 200);
    // ...until the interval is over.
    const qint64 ms = MsUntil(*a, 401);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, kRecheckMs + kSlackMs);
}

TEST_P(SessionCacheTest, LogoutHoldsAtOnceHereAndWithinTheRecheckOnTheOtherServer) {
    ASSERT_EQ(Ask(*a), 200);
    ASSERT_EQ(Ask(*b), 200);
    ASSERT_EQ(a->Handle({"/v1/logout", bearer, "", "{}"}).status, 200);
    EXPECT_EQ(Ask(*a), 401);
    const qint64 ms = MsUntil(*b, 401);
    EXPECT_GE(ms, 0) << "the other server never refused the token";
    EXPECT_LE(ms, kRecheckMs + kSlackMs);
    EXPECT_EQ(Ask(*a), 401);
}

TEST_P(SessionCacheTest, ADisabledUserAndARevokedGrantHoldWithinTheRecheck) {
    ASSERT_EQ(Ask(*a, "2"), 200);
    Elsewhere("DELETE FROM SG_USEMP WHERE NOM_USUA = 'ana' AND COD_EMPR = 2");
    qint64 ms = MsUntil(*a, 403, "2");
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, kRecheckMs + kSlackMs);
    EXPECT_EQ(Ask(*a, "1"), 200);

    Elsewhere("UPDATE SG_USUAR SET IND_ACTI = 'I' WHERE NOM_USUA = 'ana'");
    ms = MsUntil(*a, 401, "1");
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, kRecheckMs + kSlackMs);
}

TEST_P(SessionCacheTest, AnAccountChangedThroughThisServerHoldsAtOnce) {
    ASSERT_EQ(Ask(*a, "2"), 200);
    {
        server::ConnHandle c = dbA->Acquire();
        server::InTransaction(*c, [&] {
            server::SetUser(*c, QStringLiteral("ana"), QStringLiteral("ANA"), QStringLiteral("otra-clave"),
                            {1});
        });
    }
    // The grant of company 2 is gone at once, without waiting for the re-check.
    EXPECT_EQ(Ask(*a, "2"), 403);
    EXPECT_EQ(Ask(*a, "1"), 200);
}

TEST_P(SessionCacheTest, OnPostgresqlAnAnnouncedChangeHoldsAtOnceOnAListeningServer) {
    if (GetParam() != "postgresql") GTEST_SKIP() << "a SQLite file has one server";
    server::DispatcherOptions o;
    o.sessionRecheckMs = 600000;
    const server::Dispatcher late(*dbB, o);
    const std::unique_ptr<server::SessionListener> listener = server::ListenForSessionChanges(target);
    ASSERT_TRUE(listener);
    QElapsedTimer t;
    t.start();
    while (!listener->Listening() && t.elapsed() < 10000)
        QThread::msleep(10);
    ASSERT_TRUE(listener->Listening());
    ASSERT_EQ(Ask(late), 200);
    Elsewhere("DELETE FROM SG_TOKEN");
    EXPECT_EQ(Ask(late), 200) << "without an announcement the session comes from memory";
    // What a logout or an account change on another server sends after its transaction.
    Elsewhere("NOTIFY morvik_sesiones");
    EXPECT_GE(MsUntil(late, 401), 0) << "the announcement did not reach this server";
}

INSTANTIATE_TEST_SUITE_P(Backends, SessionCacheTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

} // namespace
