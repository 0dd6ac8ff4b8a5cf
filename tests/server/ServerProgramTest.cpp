// The server as a whole: migrations that may run again, TLS before anything but loopback, and
// the demo password setting.
#include "platform/net/HttpConnection.h"
#include "platform/rt/Errors.h"
#include "server/Demo.h"
#include "server/HttpServer.h"
#include "server/Migrations.h"
#include "tests/server/ServerFixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class MigrationTest : public servertest::BackendTest {};

TEST_P(MigrationTest, MigratingAgainChangesNothing) {
    const int64_t templates = server->Count("SELECT COUNT(*) FROM GN_PPLAD");
    server::Migrate(server->Database());
    server::Migrate(server->Database());
    server::ConnHandle c = server->Database().Acquire();
    EXPECT_EQ(server::SchemaVersion(*c), server::CurrentSchemaVersion());
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM SG_VERSI"), server::CurrentSchemaVersion());
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM GN_PPLAD"), templates);
    EXPECT_FALSE(
        server::SeedDemo(server->Database(), QStringLiteral("otra"))); // seeds only an empty database
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationTest,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         servertest::BackendName);

TEST(ServerProgram, ListensBeyondLoopbackOnlyWithTls) {
    QTemporaryDir dir;
    std::unique_ptr<server::Db> db = server::OpenDb(dir.filePath(QStringLiteral("tls.db")));
    server::Migrate(*db);
    server::SeedDemo(*db, QStringLiteral("clave-tls"));
    server::Dispatcher dispatcher(*db);
    server::HttpOptions plain;
    plain.bind = "0.0.0.0";
    EXPECT_THROW(server::HttpServer(dispatcher, plain).Start(), std::runtime_error);

    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl not installed";
    const QString cert = dir.filePath(QStringLiteral("cert.pem")),
                  key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    server::HttpOptions tls;
    tls.tlsCert = cert.toStdString();
    tls.tlsKey = key.toStdString();
    tls.keepAliveSeconds = 1;
    server::HttpServer https(dispatcher, tls);
    const int port = https.Start();
    net::HttpConnection good(QStringLiteral("https://127.0.0.1:%1").arg(port), cert);
    good.Login(QStringLiteral("demo"), QStringLiteral("clave-tls"));
    QVariantList none;
    EXPECT_TRUE(good.Call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
    // Plain HTTP to a TLS port, and TLS without trusting the certificate, both fail.
    EXPECT_THROW(net::HttpConnection(QStringLiteral("127.0.0.1:%1").arg(port))
                     .Login(QStringLiteral("demo"), QStringLiteral("clave-tls")),
                 morvik::EDatabaseError);
    EXPECT_THROW(net::HttpConnection(QStringLiteral("https://127.0.0.1:%1").arg(port))
                     .Login(QStringLiteral("demo"), QStringLiteral("clave-tls")),
                 morvik::EDatabaseError);
}

TEST(DemoSetting, ThePasswordIsGeneratedOnceAndReadableOnlyByItsOwner) {
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString first = server::EnsureDemoPassword();
    EXPECT_GE(first.size(), 16);
    EXPECT_EQ(server::EnsureDemoPassword(), first);
    EXPECT_EQ(server::ReadDemoPassword(), first);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(server::DemoConfigPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(server::DemoConfigPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[demo]\nuser=demo\npassword=") + first.toUtf8() + "\n");
    if (saved.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
