// Who may reach the server and its files: the loopback rule, the modes of the database files,
// the login limiter and the bound on password hashing.
#include "tests/server/ServerFixture.h"

#include "server/Auth.h"
#include "server/Dispatcher.h"
#include "server/HttpServer.h"

#include "platform/rt/Errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <thread>

#include <sys/stat.h>

namespace {

TEST(Loopback, IsDecidedOnTheAddressNotItsText) {
    struct Case {
        const char* host;
        bool loopback;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true},
                          Case{"::ffff:127.0.0.1", true}, Case{"localhost", true}, Case{"127.example.invalid", false},
                          Case{"127.0.0.1.nip.io", false}, Case{"0.0.0.0", false}, Case{"::", false},
                          Case{"10.1.2.3", false}, Case{"", false}}) {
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
        // The text is checked and not just the throw, so that a start refused for another reason,
        // such as a name that does not resolve, cannot pass for the TLS rule.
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

TEST(LoginLimiter, FailuresSlowTheNextAttemptsAlikeForKnownAndUnknownUsers) {
    testsupport::TestServer s; // a limiter of its own
    s.AddUser(QStringLiteral("lento"), QStringLiteral("LENTO"), QStringLiteral("clave-lenta"), {1});
    const auto attempt = [&](const QString& user, const QString& password) {
        try {
            s.ConnectAs(user, password);
            return QStringLiteral("ok");
        } catch (const morvik::EDatabaseError& e) {
            return e.Message();
        }
    };
    const QString refused = QStringLiteral("Usuario o contraseña no válidos");
    for (const QString& user : {QStringLiteral("lento"), QStringLiteral("nadie")}) {
        SCOPED_TRACE(user.toStdString());
        // Four failures still get the ordinary refusal; the wait shows on the fifth attempt.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(user, QStringLiteral("mala")), refused);
        // Even the right password waits now, and nothing tells a real user from an unknown one.
        const QString waiting = attempt(user, QStringLiteral("clave-lenta"));
        EXPECT_TRUE(waiting.startsWith(QStringLiteral("Demasiados intentos fallidos; espere"))) << waiting.toStdString();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(attempt(QStringLiteral("lento"), QStringLiteral("clave-lenta")), QStringLiteral("ok"));
    // After a success one failure counts as the first again, so the right password on the next
    // line gets in without a wait.
    EXPECT_EQ(attempt(QStringLiteral("lento"), QStringLiteral("mala")), refused); // the count started again
    EXPECT_EQ(attempt(QStringLiteral("lento"), QStringLiteral("clave-lenta")), QStringLiteral("ok"));
}

TEST(PasswordHashing, RunsAtMostTheLimitAtOnce) {
    const QString hash = server::HashPassword(QStringLiteral("una clave"));
    std::vector<std::thread> threads;
    // Twice as many threads as slots: with a limit of 4, eight verifications compete, so some have
    // to queue for the peak to stay at 4.
    for (int i = 0; i < 2 * server::HashingLimit(); ++i)
        threads.emplace_back([&] { server::VerifyPassword(hash, QStringLiteral("otra")); });
    for (std::thread& t : threads) t.join();
    EXPECT_LE(server::HashingPeak(), server::HashingLimit());
    EXPECT_GE(server::HashingPeak(), 1);
}

} // namespace
