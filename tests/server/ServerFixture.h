#pragma once
// One real server per backend for the whole test program: SQLite always, PostgreSQL when a
// cluster can be started here.
#include "platform/net/HttpConnection.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace servertest {

testsupport::TestServer* ServerFor(const std::string& backend, std::string* skipReason);
// The demo user's connection to that server, logged in once for the program.
net::Connection* DemoFor(const std::string& backend);

class BackendTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        server = ServerFor(GetParam(), &why);
        if (!server) GTEST_SKIP() << why;
        demo = DemoFor(GetParam());
    }
    testsupport::TestServer* server = nullptr;
    net::Connection* demo = nullptr;
};

std::string BackendName(const ::testing::TestParamInfo<std::string>& info);

// The template list's statement as the screen sends it.
QString TemplateListStatement();

} // namespace servertest
