// The client connections against a real server: login, tokens, reconnection, the session
// connection component and the in-process server.
#include "platform/net/HttpConnection.h"
#include "platform/net/SDCOMConnection.h"
#include "platform/net/local/LocalConnection.h"
#include "platform/rt/Application.h"
#include "platform/rt/Errors.h"
#include "platform/rt/Session.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using morvik::EDatabaseError;
using testsupport::TestServer;

namespace {

// One server and one database serve the whole suite, so what a test changes stays for the next
// ones: users added, tokens deleted, a restart. Tests that need another user add one with a name
// of its own, and those that disable a user or stop the server put it back.
class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TestServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static TestServer* server;
};
TestServer* ConnectionTest::server = nullptr;

// DtsPGnEmpre takes the company it reads in PSM_COD_EMPR, so this decides which company a test
// asks for, apart from the session company set with SetCompany.
wire::ParamList Company(int c) {
    return {{QStringLiteral("PSM_COD_EMPR"), wire::FieldType::ftSmallint, c}};
}

TEST_F(ConnectionTest, LoginGivesUserCodeAndCompanies) {
    net::HttpConnection c(server->Address());
    c.Login(server->User(), server->Password());
    EXPECT_EQ(c.UserCode(), QStringLiteral("DEMO"));
    // The extra parentheses keep the preprocessor from splitting the list at its comma into
    // another macro argument.
    EXPECT_EQ(c.Companies(), (QList<int>{1, 2}));
}

TEST_F(ConnectionTest, WrongPasswordAndMissingTokenAreRefused) {
    net::HttpConnection c(server->Address());
    // A try block, since EXPECT_THROW would not give the message. FAIL returns from the test and
    // throws no EDatabaseError, so the catch below cannot hide a login that succeeded.
    try {
        c.Login(server->User(), QStringLiteral("not-the-password"));
        FAIL() << "a wrong password logged in";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Usuario o contraseña no válidos"));
        EXPECT_FALSE(e.Message().contains(QStringLiteral("not-the-password")));
    }
    EXPECT_THROW(c.Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(1)), EDatabaseError);
}

TEST_F(ConnectionTest, CompanyNotGrantedIsRefused) {
    server->AddUser(QStringLiteral("solo1"), QStringLiteral("SOLO1"), QStringLiteral("clave-solo1"), {1});
    auto c = server->ConnectAs(QStringLiteral("solo1"), QStringLiteral("clave-solo1"));
    EXPECT_EQ(c->Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(1)).rows.size(), 1);
    EXPECT_THROW(c->Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(2)), EDatabaseError);
    // The session company itself must be granted too.
    c->SetCompany(2);
    // No company travels in the arguments, so this refusal can come only from the session company.
    QVariantList none;
    EXPECT_THROW(c->Call(QStringLiteral("BuscarFechaServidor"), none), EDatabaseError);
    // The company list holds only his.
    c->SetCompany(0);
    const wire::ResultSet companies = c->Open(QStringLiteral("DtsPGnUempr"), QString(), {});
    ASSERT_EQ(companies.rows.size(), 1);
    EXPECT_EQ(companies.rows[0][0].toInt(), 1);
}

TEST_F(ConnectionTest, AnExpiredTokenLogsInAgainByItself) {
    auto c = server->Connect();
    // Makes the client's token unknown to the server. The call below succeeds only if the client
    // logs in again with the user and password it kept and repeats the request, all within one
    // Call.
    server->Exec("DELETE FROM SG_TOKEN");
    QVariantList none;
    EXPECT_TRUE(c->Call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
}

TEST_F(ConnectionTest, ARestartCostsOneRequestThenReconnects) {
    auto c = server->Connect();
    QVariantList none;
    ASSERT_TRUE(c->Call(QStringLiteral("BuscarFechaServidor"), none).isValid());
    server->Stop();
    try {
        c->Call(QStringLiteral("BuscarFechaServidor"), none);
        FAIL() << "a request to a stopped server succeeded";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("No se pudo comunicar")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(": no responde o no está en marcha")))
            << e.Message().toStdString(); // not the library's "(Connection)"
    }
    // c still holds the address it was built with, so the server has to come back on the same
    // port.
    server->Start();
    EXPECT_TRUE(c->Call(QStringLiteral("BuscarFechaServidor"), none).toDateTime().isValid());
}

TEST_F(ConnectionTest, SDCOMConnectionResolvesTheSessionServer) {
    server->SetSessionGlobals();
    // Open fills the user code only when it is empty, so it is cleared after SetSessionGlobals to
    // see the login's value arrive.
    gStCodiUsua.clear();
    morvik::Application::SetTag(1);
    net::SDCOMConnection dcom;
    dcom.Open();
    EXPECT_TRUE(dcom.Connected());
    EXPECT_EQ(gStCodiUsua, QStringLiteral("DEMO"));
    const wire::ResultSet templates = dcom.Open(QStringLiteral("DtsPGnPplad"), QString(), {});
    EXPECT_EQ(templates.rows.size(), 3);
    // The template list follows the session company.
    morvik::Application::SetTag(2);
    // dcom is not reopened: the company is taken from the application tag at each request, giving
    // 3 templates for company 1 and 1 for company 2.
    EXPECT_EQ(dcom.Open(QStringLiteral("DtsPGnPplad"), QString(), {}).rows.size(), 1);
    // The tag is global to the process and would carry company 2 into later tests.
    morvik::Application::SetTag(0);
    dcom.Close();
    EXPECT_FALSE(dcom.Connected());
}

TEST_F(ConnectionTest, SDCOMConnectionRefusesAWrongPassword) {
    server->SetSessionGlobals();
    // Set after SetSessionGlobals, which would otherwise put the right password back.
    gStParPas = QStringLiteral("wrong");
    net::SDCOMConnection dcom;
    EXPECT_THROW(dcom.Open(), EDatabaseError);
    EXPECT_FALSE(dcom.Connected());
}

TEST(EmbeddedServer, RunsTheDispatcherInProcess) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("embedded.db"));
    {
        // A fresh database gets the schema; a user is needed to log in.
        auto local = net::LocalConnection::OnDatabase(file);
        EXPECT_THROW(local->Login(QStringLiteral("demo"), QStringLiteral("x")), EDatabaseError);
    }
    TestServer seeded; // a seeded file to open embedded
    // The prefix embedded: selects an in-process server and the rest is the database file. seeded
    // is declared before dcom, so it is destroyed after that connection.
    gStParSrv = QStringLiteral("embedded:") + seeded.DatabasePath();
    gStParUsu = seeded.User();
    gStParPas = seeded.Password();
    {
        // A program without the server in its process (the module's host) refuses the target.
        net::SetEmbeddedFactory(nullptr);
        // The factory is global to the process. Clearing it makes the embedded target unusable
        // until Install registers one again below.
        net::SDCOMConnection refused;
        EXPECT_THROW(refused.Open(), EDatabaseError);
    }
    net::LocalConnection::Install();
    gStCodiUsua = QStringLiteral("OTRO");
    net::SDCOMConnection dcom;
    dcom.Open();
    EXPECT_EQ(gStCodiUsua, QStringLiteral("OTRO")); // kept when already set
    const wire::ResultSet r = dcom.Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(2));
    ASSERT_EQ(r.rows.size(), 1);
    EXPECT_EQ(r.rows[0][r.IndexOf(QStringLiteral("NOM_EMPR"))].toString(),
              QStringLiteral("Comercial Andina Ltda."));
}

TEST_F(ConnectionTest, BlobsComeOnDemandInProcessAndOverHttp) {
    auto local = net::LocalConnection::OnDatabase(server->DatabasePath());
    local->Login(server->User(), server->Password());
    auto http = server->ConnectAs(server->User(), server->Password());
    net::SDCOMConnection dcom;
    // dcom borrows this pointer; http keeps ownership and, declared earlier, is destroyed after
    // dcom.
    dcom.UseConnection(http.get());
    // FetchBlob finds the row by column names, while the query takes the same values, 1 and 2,
    // under parameter names starting with P_.
    const wire::ParamList key = {{QStringLiteral("COD_EMPR"), wire::FieldType::ftSmallint, 1},
                                 {QStringLiteral("COD_PPLA"), wire::FieldType::ftInteger, 2}};
    // The element type has to be written out: the two pointers are of different classes and meet
    // only in net::Connection.
    for (net::Connection* c : std::initializer_list<net::Connection*>{local.get(), &dcom}) {
        const wire::ResultSet g = c->Open(QStringLiteral("SPrvdrGnGrpla"), QString(),
                                          {{QStringLiteral("P_COD_EMPR"), wire::FieldType::ftSmallint, 1},
                                           {QStringLiteral("P_COD_PPLA"), wire::FieldType::ftInteger, 2}});
        ASSERT_EQ(g.rows.size(), 1);
        const QVariant placeholder = g.rows[0][g.IndexOf(QStringLiteral("GRA_DGST"))];
        ASSERT_TRUE(wire::IsDeferred(placeholder));
        const QByteArray png =
            c->FetchBlob(QStringLiteral("SPrvdrGnGrpla"), QStringLiteral("GRA_DGST"), key).toByteArray();
        EXPECT_TRUE(png.startsWith("\x89PNG"));
        EXPECT_EQ(png.size(), placeholder.value<wire::DeferredBlob>().size);
    }
}

} // namespace

namespace {

// Whoever opens the database in his own process can read the hashes and write a session row:
// the embedded server asks for no password, but still for an active user and his companies.
TEST_F(ConnectionTest, TheEmbeddedServerTrustsItsCallerAsAnActiveUserWithinHisCompanies) {
    server->AddUser(QStringLiteral("emb1"), QStringLiteral("EMB1"), QStringLiteral("clave-emb1"), {1});
    auto local = net::LocalConnection::OnDatabase(server->DatabasePath());
    local->Login(QStringLiteral("emb1"), QString());
    EXPECT_EQ(local->Companies(), QList<int>{1});
    EXPECT_EQ(local->Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(1)).rows.size(), 1);
    EXPECT_THROW(local->Open(QStringLiteral("DtsPGnEmpre"), QString(), Company(2)), EDatabaseError);

    server->Exec("UPDATE SG_USUAR SET IND_ACTI = 'I' WHERE NOM_USUA = 'emb1'");
    // A disabled user and an unknown one get the same message. The right password is given, so it
    // is not what refuses emb1. ADD_FAILURE, unlike FAIL, lets the loop go on to the second name.
    for (const QString& who : {QStringLiteral("emb1"), QStringLiteral("nadie")}) {
        auto other = net::LocalConnection::OnDatabase(server->DatabasePath());
        try {
            other->Login(who, QStringLiteral("clave-emb1"));
            ADD_FAILURE() << who.toStdString() << " logged in";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("no existe o está deshabilitado"))) << e.what();
        }
    }
    // Active again before the HTTP checks; left disabled, emb1 could be refused for that and the
    // password would not be what is tested.
    server->Exec("UPDATE SG_USUAR SET IND_ACTI = 'A' WHERE NOM_USUA = 'emb1'");

    // The server others reach still checks the password of the same user on the same file.
    net::HttpConnection http(server->Address());
    EXPECT_THROW(http.Login(QStringLiteral("emb1"), QString()), EDatabaseError);
    EXPECT_THROW(http.Login(QStringLiteral("emb1"), QStringLiteral("otra")), EDatabaseError);
    http.Login(QStringLiteral("emb1"), QStringLiteral("clave-emb1"));
}

} // namespace
