// Who may reach the server and its files: the loopback rule, the modes of the database files,
// the login limiter and the bound on password hashing.
#include "tests/server/ServerFixture.h"

#include "server/Auth.h"
#include "server/Demo.h"
#include "server/Dispatcher.h"
#include "server/HttpServer.h"

#include "platform/rt/Errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

TEST(Loopback, IsDecidedOnTheAddressNotItsText) {
    struct Case {
        const char* host;
        bool loopback;
    };
    for (const Case& c :
         {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true},
          Case{"::ffff:127.0.0.1", true}, Case{"localhost", true}, Case{"127.example.invalid", false},
          Case{"127.0.0.1.nip.io", false}, Case{"0.0.0.0", false}, Case{"::", false}, Case{"10.1.2.3", false},
          Case{"", false}}) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(server::IsLoopback(c.host), c.loopback);
    }
    // A name that only looks like loopback still needs TLS.
    server::HttpOptions o;
    o.bind = "127.example.invalid";
    o.port = 0;
    testsupport::TestServer s;
    server::Dispatcher d(s.Database());
    server::HttpServer http(d, o);
    try {
        http.Start();
        ADD_FAILURE() << "listening without TLS";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("--tls-cert"), std::string::npos) << e.what();
    }
}

TEST(DatabaseFiles, AreTheOwnersOnly) {
    testsupport::TestServer s;
    s.AddUser(QStringLiteral("modo"), QStringLiteral("MODO"), QStringLiteral("clave-modo"), {1});
    // SQLite keeps recent pages in the -wal file, so its mode matters as much as that of the main
    // file. The user added above makes sure something has been written before the modes are read.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray file = QFile::encodeName(s.DatabasePath()) + suffix;
        SCOPED_TRACE(file.toStdString());
        struct stat st;
        ASSERT_EQ(::stat(file.constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: 0600 is read and write for
        // the owner, nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A login as the HTTP front hands it over, from a client address of the test's choosing.
server::Response LoginFrom(const server::Dispatcher& d, const QString& user, const QString& password,
                           const std::string& peer) {
    server::Request r;
    r.path = "/v1/login";
    r.peer = peer;
    r.body = wire::Json{{"user", user.toStdString()}, {"password", password.toStdString()}}.dump();
    return d.Handle(r);
}

TEST(DatabaseFiles, AnExistingFileOpenToOthersBecomesTheOwnersOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("antigua.db");
    { server::InitDatabase(path, false); }
    for (mode_t mode : {0666, 0660, 0640}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        server::InitDatabase(path, false);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(LoginLimiter, FailuresSlowTheNextAttemptsAlikeForKnownAndUnknownUsers) {
    testsupport::TestServer s;
    s.AddUser(QStringLiteral("lento"), QStringLiteral("LENTO"), QStringLiteral("clave-lenta"), {1});
    server::Dispatcher d(s.Database()); // a limiter of its own
    const std::string from = "10.0.0.1";
    for (const QString& user : {QStringLiteral("lento"), QStringLiteral("nadie")}) {
        SCOPED_TRACE(user.toStdString());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(LoginFrom(d, user, QStringLiteral("mala"), from).status, 401);
        // From that address even the right password waits now, and nothing tells a real user
        // from an unknown one.
        const server::Response waiting = LoginFrom(d, user, QStringLiteral("clave-lenta"), from);
        EXPECT_EQ(waiting.status, 429);
        EXPECT_NE(waiting.body.find("Demasiados intentos fallidos; espere"), std::string::npos)
            << waiting.body;
    }
    // Elsewhere the user is not locked out by those failures.
    EXPECT_EQ(LoginFrom(d, QStringLiteral("lento"), QStringLiteral("clave-lenta"), "10.0.0.2").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(LoginFrom(d, QStringLiteral("lento"), QStringLiteral("clave-lenta"), from).status, 200);
    EXPECT_EQ(LoginFrom(d, QStringLiteral("lento"), QStringLiteral("mala"), from).status,
              401); // counted afresh
    EXPECT_EQ(LoginFrom(d, QStringLiteral("lento"), QStringLiteral("clave-lenta"), from).status, 200);
}

// 64 guesses at once from one address: only the free ones reach the password hash, and the real
// user, from an address without failures, logs in meanwhile and after.
TEST(LoginLimiter, ParallelGuessesReachTheHashOnlyAsFarAsTheFreeOnesAndTheUserStillLogsIn) {
    testsupport::TestServer s;
    s.AddUser(QStringLiteral("blanco"), QStringLiteral("BLANCO"), QStringLiteral("clave-blanca"), {1});
    server::Dispatcher d(s.Database());
    std::atomic<int> checked{0}, held{0};
    std::vector<std::thread> guesses;
    for (int i = 0; i < 64; ++i)
        guesses.emplace_back([&, i] {
            const int status =
                LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("mala-%1").arg(i), "10.9.9.9").status;
            (status == 401 ? checked : held)++;
        });
    for (std::thread& t : guesses)
        t.join();
    EXPECT_LE(checked.load(), 3 + server::HashingLimit());
    EXPECT_EQ(checked + held, 64);
    EXPECT_EQ(LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("clave-blanca"), "10.1.1.1").status, 200);
    EXPECT_EQ(LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("clave-blanca"), "10.9.9.9").status, 429);

    // Guesses spread over many addresses slow the name down where they failed, not elsewhere.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(
            LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("mala"), "10.2.0." + std::to_string(i))
                .status,
            401);
    EXPECT_EQ(LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("mala"), "10.2.0.1").status, 429);
    EXPECT_EQ(LoginFrom(d, QStringLiteral("blanco"), QStringLiteral("clave-blanca"), "10.3.0.1").status, 200);
}

TEST(LoginLimiter, ANameLongerThanAnyUserIsRefusedUncountedAndTheTablesStayBounded) {
    testsupport::TestServer s;
    server::Dispatcher d(s.Database());
    const server::Response r =
        LoginFrom(d, QString(60000, QLatin1Char('n')), QStringLiteral("x"), "10.0.0.1");
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.body.find("Usuario o contraseña no válidos"), std::string::npos);

    qint64 now = 1000000;
    server::LoginLimiter limiter(4, [&] { return now; });
    for (int i = 0; i < 50; ++i) {
        const QString user = QStringLiteral("u%1").arg(i);
        const std::string from = "10.0.1." + std::to_string(i);
        ASSERT_EQ(limiter.Wait(user, from), 0);
        limiter.Failed(user, from);
    }
    EXPECT_LE(limiter.Entries(), 12u);
    // The latest are kept, one dropped at a time: the last pair's failures still count.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(limiter.Wait(QStringLiteral("u49"), "10.0.1.49"), 0);
        limiter.Failed(QStringLiteral("u49"), "10.0.1.49");
    }
    EXPECT_GT(limiter.Wait(QStringLiteral("u49"), "10.0.1.49"), 0);
    EXPECT_EQ(limiter.Wait(QStringLiteral("u49"), "10.0.1.50"), 0);
    now += 16 * 60 * 1000; // forgotten a quarter of an hour later
    EXPECT_EQ(limiter.Wait(QStringLiteral("u49"), "10.0.1.49"), 0);
}

TEST(PasswordHashing, RunsAtMostTheLimitAtOnce) {
    const QString hash = server::HashPassword(QStringLiteral("una clave"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * server::HashingLimit(); ++i)
        threads.emplace_back([&] { server::VerifyPassword(hash, QStringLiteral("otra")); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(server::HashingPeak(), server::HashingLimit());
    EXPECT_GE(server::HashingPeak(), 1);
}

} // namespace
