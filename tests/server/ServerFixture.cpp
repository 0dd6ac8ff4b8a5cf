#include "tests/server/ServerFixture.h"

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
    if (backend == "sqlite") {
        s = std::make_unique<testsupport::TestServer>();
    } else {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) {
            *skipReason = skipped[backend] = pg->SkipReason().toStdString();
            return nullptr;
        }
        s = std::make_unique<testsupport::TestServer>(pg->NewDatabase());
    }
    return (servers[backend] = std::move(s)).get();
}

std::string BackendName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

} // namespace servertest
