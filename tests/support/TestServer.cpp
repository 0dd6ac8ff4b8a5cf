#include "tests/support/TestServer.h"

#include "platform/net/HttpConnection.h"
#include "platform/rt/Session.h"
#include "server/Auth.h"
#include "server/Demo.h"
#include "server/HttpServer.h"
#include "server/Migrations.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <mutex>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace {

// Servers a test keeps in a static would otherwise stop during the process's exit, after Qt's own
// statics have gone, while their threads still log and allocate through Qt. Every server still
// alive stops when the last test is done instead, before main returns.
std::mutex& LiveMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<TestServer*>& Live() {
    static auto* live = new std::set<TestServer*>;
    return *live;
}

class ShutDownAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        std::set<TestServer*> live;
        {
            std::lock_guard<std::mutex> lock(LiveMutex());
            live = Live();
        }
        for (TestServer* s : live)
            s->ShutDown();
    }
};

[[maybe_unused]] ::testing::Environment* const kShutDownAtEnd =
    ::testing::AddGlobalTestEnvironment(new ShutDownAtEnd);

} // namespace

struct TestServer::Impl {
    QTemporaryDir dir;
    QString target;
    QString password;
    std::unique_ptr<server::Db> db;
    std::unique_ptr<server::Dispatcher> dispatcher;
    std::unique_ptr<server::HttpServer> http;
    int port = 0;
    int keepAliveSeconds = 5;
};

TestServer::TestServer(const QString& database)
    : TestServer([&] {
          Options o;
          o.database = database;
          return o;
      }()) {}

TestServer::TestServer(const Options& options) : m_impl(new Impl) {
    Impl& d = *m_impl;
    if (!d.dir.isValid()) throw std::runtime_error("no temporary folder");
    d.target =
        options.database.isEmpty() ? d.dir.filePath(QStringLiteral("plantillas.db")) : options.database;
    d.password = server::RandomSecret(12);
    d.db = server::OpenDb(d.target);
    server::Migrate(*d.db);
    server::SeedDemo(*d.db, d.password);
    server::DispatcherOptions dopt;
    dopt.limits.timeoutMs = options.clientTimeoutMs;
    dopt.limits.rowLimit = options.clientRowLimit;
    d.keepAliveSeconds = options.keepAliveSeconds;
    d.dispatcher = std::make_unique<server::Dispatcher>(*d.db, dopt);
    Start();
    std::lock_guard<std::mutex> lock(LiveMutex());
    Live().insert(this);
}

TestServer::~TestServer() {
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        Live().erase(this);
    }
    ShutDown();
}

void TestServer::ShutDown() {
    Stop();
    m_impl->dispatcher.reset();
    m_impl->db.reset();
}

void TestServer::Start() {
    Impl& d = *m_impl;
    if (d.http || !d.dispatcher) return;
    server::HttpOptions o;
    o.port = d.port; // 0 the first time: any free port; then the same one again
    o.threads = 32;
    // Counted in whole seconds: with one, an idle connection may close within milliseconds, just
    // as a client sends on it, so only tests of the idle limit itself ask for less.
    o.keepAliveSeconds = d.keepAliveSeconds;
    d.http = std::make_unique<server::HttpServer>(*d.dispatcher, o);
    d.port = d.http->Start();
}

void TestServer::Stop() {
    if (!m_impl->http) return;
    m_impl->http->Stop();
    m_impl->http.reset();
}

QString TestServer::Address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_impl->port);
}
int TestServer::Port() const {
    return m_impl->port;
}
QString TestServer::User() const {
    return QLatin1String(server::kDemoUser);
}
QString TestServer::Password() const {
    return m_impl->password;
}
QString TestServer::DatabasePath() const {
    return m_impl->target;
}
server::Db& TestServer::Database() {
    return *m_impl->db;
}

std::unique_ptr<net::Connection> TestServer::Connect() {
    return ConnectAs(User(), Password());
}

std::unique_ptr<net::HttpConnection> TestServer::ConnectAs(const QString& user, const QString& password,
                                                           int company) {
    auto c = std::make_unique<net::HttpConnection>(Address());
    c->Login(user, password);
    c->SetCompany(company);
    return c;
}

void TestServer::SetSessionGlobals() {
    gStParSrv = Address();
    gStParUsu = User();
    gStParPas = Password();
}

namespace {
wire::ParamList ToParams(const QVariantMap& values) {
    wire::ParamList out;
    for (auto it = values.begin(); it != values.end(); ++it)
        out.append({it.key(), wire::FieldType::ftUnknown, it.value()});
    return out;
}
} // namespace

QVariant TestServer::Scalar(const char* sql) {
    server::ConnHandle c = m_impl->db->Acquire();
    const server::QueryResult r = c->Query(QString::fromUtf8(sql), {});
    return r.rows.isEmpty() ? QVariant() : r.rows[0].value(0);
}

int64_t TestServer::Count(const char* sql) {
    return Scalar(sql).toLongLong();
}

void TestServer::Exec(const char* sql) {
    server::ConnHandle c = m_impl->db->Acquire();
    c->ExecScript(QString::fromUtf8(sql));
}

void TestServer::Exec(const QString& sql, const QVariantMap& values) {
    server::ConnHandle c = m_impl->db->Acquire();
    c->Exec(sql, ToParams(values));
}

void TestServer::AddUser(const QString& name, const QString& code, const QString& password,
                         const QList<int>& companies) {
    server::ConnHandle c = m_impl->db->Acquire();
    server::InTransaction(*c, [&] { server::SetUser(*c, name, code, password, companies); });
}

} // namespace testsupport
