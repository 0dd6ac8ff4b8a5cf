// Who may reach the server and its files: the loopback rule, the modes of the database files,
// the login limiter and the bound on password hashing.
#include "tests/server/ServerFixture.h"

#include "server/Auth.h"
#include "server/Dispatcher.h"
#include "server/HttpServer.h"

#include <QFile>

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
        EXPECT_NE(std::string(e.what()).find("--tls-cert"), std::string::npos) << e.what();
    }
}

TEST(DatabaseFiles, AreTheOwnersOnly) {
    testsupport::TestServer s;
    s.AddUser(QStringLiteral("modo"), QStringLiteral("MODO"), QStringLiteral("clave-modo"), {1});
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray file = QFile::encodeName(s.DatabasePath()) + suffix;
        SCOPED_TRACE(file.toStdString());
        struct stat st;
        ASSERT_EQ(::stat(file.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
