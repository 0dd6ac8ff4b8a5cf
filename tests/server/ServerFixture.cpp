#include "tests/server/ServerFixture.h"

#include "server/Providers.h"
#include "tests/support/PgCluster.h"

namespace servertest {

testsupport::TestServer* ServerFor(const std::string& backend, std::string* skipReason) {
    static std::map<std::string, std::unique_ptr<testsupport::TestServer>> servers;
    static std::map<std::string, std::string> skipped;
    if (skipped.count(backend)) {
        *skipReason = skipped[backend];
        return nullptr;
    }
    auto it = servers.find(backend);
    if (it != servers.end()) return it->second.get();
    std::unique_ptr<testsupport::TestServer> s;
    // Small client limits, so the tests of the limits stay quick.
    testsupport::TestServer::Options o;
    o.clientTimeoutMs = 1000;
    o.clientRowLimit = 1000;
    if (backend == "sqlite") {
        s = std::make_unique<testsupport::TestServer>(o);
    } else {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) {
            *skipReason = skipped[backend] = pg->SkipReason().toStdString();
            return nullptr;
        }
        o.database = pg->NewDatabase();
        s = std::make_unique<testsupport::TestServer>(o);
    }
    return (servers[backend] = std::move(s)).get();
}

net::Connection* DemoFor(const std::string& backend) {
    static std::map<std::string, std::unique_ptr<net::Connection>> connections;
    auto& c = connections[backend];
    std::string why;
    if (!c) c = ServerFor(backend, &why)->Connect();
    return c.get();
}

std::string BackendName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

QString TemplateListStatement() {
    return QLatin1String(server::FindProvider(QStringLiteral("DtsPGnPplad"))->clientStatement);
}

} // namespace servertest
