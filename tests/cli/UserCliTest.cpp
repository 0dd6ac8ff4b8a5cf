// `plantillas user …`, `grant`, `revoke`: accounts managed on the database itself, both backends,
// and what a running server makes of them.
#include "platform/net/HttpConnection.h"
#include "platform/rt/Errors.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

struct Result {
    int exitCode;
    QString out, err;
};

class UserCommand : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        testsupport::TestServer::Options o;
        if (GetParam() == "postgres") {
            testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
            if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
            o.database = pg->NewDatabase();
        }
        server = std::make_unique<testsupport::TestServer>(o);
    }
    Result Run(QStringList args, const QString& password = QString()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.remove("MORVIK_PASSWORD");
        if (!password.isEmpty()) env.insert("MORVIK_PASSWORD", password);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        // No terminal to ask at, even when the tests run in one.
        p.setChildProcessModifier([] { ::setsid(); });
        p.start(testsupport::ProgramPath(QStringLiteral("plantillas")),
                QStringList{"--db", server->DatabasePath()} + args);
        if (!p.waitForStarted(10000)) return {-1, "not started", {}};
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    // The companies of a fresh login, or the error's message.
    QString Login(const QString& user, const QString& password) {
        try {
            net::HttpConnection c(server->Address());
            c.Login(user, password);
            QStringList out;
            for (int e : c.Companies())
                out.append(QString::number(e));
            return out.join(QLatin1Char(','));
        } catch (const morvik::EDatabaseError& e) {
            return e.Message();
        }
    }
    QTemporaryDir home;
    std::unique_ptr<testsupport::TestServer> server;
};

TEST_P(UserCommand, AddsGrantsRevokesDisablesAndChangesPasswords) {
    const QString refused = QStringLiteral("Usuario o contraseña no válidos");
    Result r = Run({"user", "add", "ana", "--code", "ANA", "--company", "2"}, QStringLiteral("clave-de-ana"));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), QStringLiteral("2"));
    EXPECT_EQ(server->Scalar("SELECT COD_USUA FROM SG_USUAR WHERE NOM_USUA = 'ana'").toString(),
              QStringLiteral("ANA"));

    EXPECT_EQ(Run({"grant", "ana", "1"}).exitCode, 0);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), QStringLiteral("1,2"));
    EXPECT_EQ(Run({"revoke", "ana", "2"}).exitCode, 0);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), QStringLiteral("1"));

    r = Run({"user", "list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("ana +ANA +activo +1\\n"))))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression(QStringLiteral("demo +DEMO +activo +1,2\\n"))))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("argon2")));

    // A session open when the user is disabled ends within the server's re-check.
    auto open = server->ConnectAs(QStringLiteral("ana"), QStringLiteral("clave-de-ana"), 1);
    EXPECT_EQ(Run({"user", "disable", "ana"}).exitCode, 0);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), refused);
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
        try {
            open->Open(QStringLiteral("DtsPGnEmpre"), QString(),
                       {{QStringLiteral("PSM_COD_EMPR"), wire::FieldType::ftSmallint, 1}});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } catch (const morvik::EDatabaseError&) {
            ended = true;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(Run({"user", "enable", "ana"}).exitCode, 0);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), QStringLiteral("1"));

    EXPECT_EQ(Run({"user", "passwd", "ana"}, QStringLiteral("otra-clave-de-ana")).exitCode, 0);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("clave-de-ana")), refused);
    EXPECT_EQ(Login(QStringLiteral("ana"), QStringLiteral("otra-clave-de-ana")), QStringLiteral("1"));
}

TEST_P(UserCommand, RefusalsAreClearAndChangeNothing) {
    struct Case {
        QStringList args;
        QString password;
        const char* message;
    };
    const QList<Case> cases = {
        {{"user", "add", "demo"}, QStringLiteral("clave-larga"), "ya existe"},
        {{"user", "add", "corta"}, QStringLiteral("corta"), "al menos 8"},
        {{"user", "add", "sin-empresa", "--company", "9"},
         QStringLiteral("clave-larga"),
         "La empresa 9 no existe"},
        {{"user", "add", "bob"}, QString(), "MORVIK_PASSWORD"},
        {{"user", "disable", "nadie"}, QString(), "El usuario nadie no existe"},
        {{"grant", "demo", "9"}, QString(), "La empresa 9 no existe"},
        {{"revoke", "demo", "7"}, QString(), "no tiene la empresa 7"},
        {{"grant", "demo", "1.5"}, QString(), "1.5"},
        {{"user", "add", "bob", "--password", "clave-larga"}, QStringLiteral("clave-larga"), "--password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Run(c.args, c.password);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
    }
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM SG_USUAR"), 1);
    EXPECT_EQ(server->Count("SELECT COUNT(*) FROM SG_USEMP"), 2);
}

// Names and values from the database reach the terminal with their control characters escaped.
TEST_P(UserCommand, DbCheckListsTheValuesTheirColumnsCannotHoldAndListingsEscapeControlCharacters) {
    Result r = Run({"db", "check"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("todos los valores guardados caben en sus columnas")) << r.out.toStdString();

    // As a database from before the value checks holds them.
    const bool pg = GetParam() == "postgres";
    if (pg) {
        server->Exec("ALTER TABLE GN_DETID DROP CONSTRAINT GN_DETID_NOM_TIPO_VALOR");
        server->Exec("INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 77, '')");
        server->Exec(
            "ALTER TABLE GN_DETID ADD CONSTRAINT GN_DETID_NOM_TIPO_VALOR CHECK (NOM_TIPO <> '') NOT VALID");
    } else {
        server->Exec("PRAGMA ignore_check_constraints = ON");
        server->Exec("INSERT INTO GN_DETID (COD_EMPR, COD_TIPO, NOM_TIPO) VALUES (1, 77, '')");
        server->Exec(
            "UPDATE GN_PPLAD SET CAS_CONT = 'och' || char(27) || '[2Jo' WHERE COD_EMPR = 1 AND COD_PPLA = 1");
        server->Exec("PRAGMA ignore_check_constraints = OFF");
    }
    r = Run({"db", "check"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("GN_DETID  COD_EMPR=1, COD_TIPO=77  NOM_TIPO (NOM_TIPO)  \"\""))
        << r.out.toStdString();
    if (!pg) {
        EXPECT_TRUE(r.out.contains(
            "GN_PPLAD  COD_EMPR=1, COD_PPLA=1  Secuencial WorkFlow (CAS_CONT)  \"och\\x1b[2Jo\""))
            << r.out.toStdString();
    }
    EXPECT_FALSE(r.out.contains(QChar(27)));

    server->AddUser(QStringLiteral("raro\x1b]0;x\x07"), QStringLiteral("RARO"), QStringLiteral("clave-rara"),
                    {1});
    r = Run({"user", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("raro\\x1b]0;x\\x07")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QChar(27)));
}

INSTANTIATE_TEST_SUITE_P(Backends, UserCommand,
                         ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

} // namespace
