// A server that one bad client cannot stop: hostile bodies, slow and idle clients. Each case
// fails that request alone; the server answers the next one.
#include "tests/server/RawHttp.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QString>

namespace {

using nlohmann::json;

std::string Nested(int depth) {
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

std::string MessageOf(const rawhttp::Reply& r) {
    const json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.contains("error")) return {};
    return j["error"].value("message", std::string());
}

class HostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testsupport::TestServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        port = s_server->Port();
        token = rawhttp::Login(port, s_server->User().toStdString(), s_server->Password().toStdString());
        ASSERT_FALSE(token.empty());
    }
    bool Alive() {
        return rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}", token).status == 200;
    }
    static testsupport::TestServer* s_server;
    int port = 0;
    std::string token;
};
testsupport::TestServer* HostileTest::s_server = nullptr;

TEST_F(HostileTest, DeepBodiesAreRefusedAndTheServerLives) {
    const std::string deep = Nested(100000);
    const std::string notes =
        R"({"fields":[{"name":"COD_EMPR","type":"smallint"}],"changes":[],"options":{"x":)" + deep + "}}";
    const struct {
        const char* path;
        std::string body;
        bool authenticated;
    } cases[] = {
        {"/v1/methods/BuscarFechaServidor", "{\"args\":" + Nested(60000) + "}", true},
        {"/v1/providers/DtsPTemporal/open",
         R"({"commandText":"SELECT 1","params":[{"name":"P","value":)" + deep + "}]}", true},
        {"/v1/providers/DtsPGnNotas/apply", notes, true},
        {"/v1/login", "{\"user\":" + deep + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const rawhttp::Reply r =
            rawhttp::Request(port, c.path, c.body, c.authenticated ? token : std::string());
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(MessageOf(r).find("anidamiento"), std::string::npos) << MessageOf(r);
        ASSERT_TRUE(Alive());
    }
}

TEST_F(HostileTest, MalformedBodiesAre400WithASpanishMessage) {
    const std::string fields =
        R"("fields":[{"name":"COD_EMPR","type":"smallint"},{"name":"NOM_FORM","type":"string"}])";
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/v1/providers/DtsPGnNotas/apply", "{" + fields + R"(,"changes":[],"maxErrors":"x"})"},
        {"/v1/providers/DtsPGnNotas/apply", "{" + fields + R"(,"changes":[{"kind":5,"current":[1,"a"]}]})"},
        {"/v1/providers/DtsPGnNotas/apply",
         "{" + fields + R"(,"changes":[{"kind":"insert","current":[{"$blob":{"size":"a"}},"a"]}]})"},
        {"/v1/providers/DtsPGnNotas/apply",
         "{" + fields + R"(,"changes":[{"kind":"insert","current":[1e300,"a"]}]})"},
        {"/v1/providers/DtsPGnNotas/apply",
         "{" + fields + R"(,"changes":[{"kind":"insert","current":[9.3e18,"a"]}]})"},
        {"/v1/providers/DtsPTemporal/open",
         R"({"commandText":"SELECT 1","params":[{"name":"P","type":"integer","value":1e300}]})"},
        {"/v1/providers/DtsPTemporal/open", R"({"commandText":"SELECT 1","params":{"name":"P"}})"},
        {"/v1/providers/DtsPTemporal/open", R"({"commandText":"SELECT 1","params":[{"name":5}]})"},
        {"/v1/providers/DtsPGnPplad/blob",
         R"({"column":"PLA_PPLA","key":[{"name":"COD_EMPR","type":"smallint","value":99999}]})"},
        {"/v1/methods/BuscarFechaServidor", "[1,2]"},
        {"/v1/methods/BuscarFechaServidor", "{\"args\":"},
        {"/v1/login", R"({"user":5,"password":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const rawhttp::Reply r = rawhttp::Request(port, c.path, c.body,
                                                  std::string(c.path) == "/v1/login" ? std::string() : token);
        EXPECT_EQ(r.status, 400);
        const std::string m = MessageOf(r);
        EXPECT_EQ(m.rfind("Petición mal formada", 0), 0u) << m;
        EXPECT_EQ(m.find("json"), std::string::npos) << m;
        EXPECT_EQ(m.find("type must be"), std::string::npos) << m;
    }
    EXPECT_TRUE(Alive());
}

} // namespace
