// A server that one bad client cannot stop: hostile bodies, slow and idle clients. Each case
// fails that request alone; the server answers the next one.
#include "platform/net/Connection.h"
#include "server/HttpServer.h"
#include "tests/server/RawHttp.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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
    static void SetUpTestSuite() {
        testsupport::TestServer::Options o;
        o.keepAliveSeconds = 1;
        s_server = new testsupport::TestServer(o);
    }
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
        {"/v1/login", "{\"user\":" + Nested(30000) + "}", false}, // within the size a login may have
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

TEST_F(HostileTest, BodiesBeforeASessionAreSmall) {
    const std::string big(1 << 20, ' ');
    // Refused on its headers: the server answers and closes without reading the body.
    for (const char* path : {"/v1/login", "/v1/providers/DtsPTemporal/open"}) {
        SCOPED_TRACE(path);
        rawhttp::Socket s(port);
        const std::string request = rawhttp::Post(path, big);
        ASSERT_TRUE(s.Send(request.substr(0, request.size() - big.size())));
        const rawhttp::Reply r = s.Read();
        EXPECT_EQ(r.status, 413);
        EXPECT_NE(MessageOf(r).find("64 KB"), std::string::npos) << MessageOf(r);
    }
    rawhttp::Reply r;
    // A bad session is told so before its body is read.
    r = rawhttp::Request(port, "/v1/providers/DtsPTemporal/open", "{}" + big, "no-es-un-token");
    EXPECT_EQ(r.status, 401);
    // A valid one may send more.
    r = rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}" + big, token);
    EXPECT_EQ(r.status, 200) << r.body;

    // A body without a declared length is cut off at the same limit.
    rawhttp::Socket s(port);
    ASSERT_TRUE(s.Send("POST /v1/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (int i = 0; i < 4 && s.Send(chunk); ++i) {
    }
    EXPECT_TRUE(s.ClosedByPeer(5000));
    EXPECT_TRUE(Alive());
}

TEST_F(HostileTest, SlowAndIdleClientsHoldNoWorker) {
    // More trickling and idle clients than the server has workers.
    std::vector<std::unique_ptr<rawhttp::Socket>> held;
    for (int i = 0; i < 48; ++i) {
        held.push_back(std::make_unique<rawhttp::Socket>(port));
        ASSERT_TRUE(held.back()->Send(i % 2 ? std::string("POST /v1/login HTTP/1.1\r\n")
                                            : rawhttp::Post("/v1/login", "{\"user\":")));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& s : held)
            s->Send("X");
        rawhttp::Socket probe(port, 2000);
        ASSERT_TRUE(probe.Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(probe.Read().status, 200);
        EXPECT_EQ(rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}", token).status, 200);
    }
    // A connection that stops sending its headers is closed after the idle time (one second here).
    rawhttp::Socket silent(port);
    ASSERT_TRUE(silent.Send("POST /v1/lo"));
    EXPECT_TRUE(silent.ClosedByPeer(5000));
}

TEST_F(HostileTest, ABurstOfClientsIsQueuedNotReset) {
    // More clients connecting at once than workers, while logins keep the workers hashing.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 64; ++i)
        threads.emplace_back([&] {
            if (!rawhttp::Login(port, s_server->User().toStdString(), s_server->Password().toStdString())
                     .empty())
                ++ok;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok, 64);
}

TEST_F(HostileTest, AClientIdleBeyondTheKeepAliveGoesOn) {
    // The server closes a connection idle past its keep-alive (one second here); the client's next
    // request must not fail on the closed socket.
    std::unique_ptr<net::Connection> c = s_server->Connect();
    QVariantList none;
    EXPECT_NO_THROW(c->Call(QStringLiteral("BuscarFechaServidor"), none));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_NO_THROW(c->Call(QStringLiteral("BuscarFechaServidor"), none));
}

TEST(HttpLimits, ConnectionsPerAddressAndBodyAfterLogin) {
    testsupport::TestServer base;
    server::DispatcherOptions dopt;
    server::Dispatcher dispatcher(base.Database(), dopt);
    server::HttpOptions o;
    o.maxConnectionsPerAddress = 4;
    o.maxBody = 256 * 1024;
    o.keepAliveSeconds = 1;
    server::HttpServer http(dispatcher, o);
    const int port = http.Start();
    const std::string token = rawhttp::Login(port, base.User().toStdString(), base.Password().toStdString());
    ASSERT_FALSE(token.empty());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(300)); // the server sees the login's connection closed
    std::vector<std::unique_ptr<rawhttp::Socket>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<rawhttp::Socket>(port));
    for (auto& s : held)
        ASSERT_TRUE(s->Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n") && s->Read().status == 200);
    rawhttp::Socket fifth(port, 2000);
    fifth.Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(fifth.Read().status, 0) << "a fifth connection from one address";
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}", token).status, 200);

    rawhttp::Socket s(port);
    ASSERT_TRUE(s.Send("POST /v1/methods/BuscarFechaServidor HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                       token + "\r\nContent-Length: 307200\r\n\r\n{}"));
    const rawhttp::Reply r = s.Read();
    EXPECT_EQ(r.status, 413);
    EXPECT_NE(MessageOf(r).find("256 KB"), std::string::npos) << MessageOf(r);
}

// A server of its own over `base`'s database, with `tune` applied to the front's options.
template <class F>
std::unique_ptr<server::HttpServer> Front(testsupport::TestServer& base, server::Dispatcher& d, F tune) {
    server::HttpOptions o;
    tune(o);
    auto http = std::make_unique<server::HttpServer>(d, o);
    http->Start();
    return http;
}

TEST(HttpLimits, AHeadTricklingPastItsDeadlineIsClosed) {
    testsupport::TestServer base;
    server::Dispatcher dispatcher(base.Database());
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) {
        o.headTimeoutSeconds = 1;
        o.keepAliveSeconds = 3;
    });
    // A byte every 200 ms: never idle, never whole.
    rawhttp::Socket s(http->Port());
    ASSERT_TRUE(s.Send("POST /v1/login HTTP/1.1\r\nHost: x\r\nX-Relleno: "));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        s.Send("a");
        closed = s.ClosedByPeer(200);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // A connection kept alive has the keep-alive and the head's time for its next request.
    rawhttp::Socket kept(http->Port());
    ASSERT_TRUE(kept.Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Read().status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(kept.Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(kept.Read().status, 200);
}

TEST(HttpLimits, AClientThatEndsItsSideIsAnsweredAndLetGo) {
    // The request and the client's end arrive together: the server answers and closes then, not
    // when the keep-alive runs out.
    testsupport::TestServer base;
    server::Dispatcher dispatcher(base.Database());
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) { o.keepAliveSeconds = 30; });
    const std::string ping = "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const std::string& request : {ping, ping + ping}) {
        rawhttp::Socket s(http->Port());
        ASSERT_TRUE(s.Send(request));
        ::shutdown(s.Fd(), SHUT_WR);
        std::string answers;
        bool closed = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!closed && std::chrono::steady_clock::now() < end) {
            pollfd p{s.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(s.Fd(), buf, sizeof buf, 0);
            if (n <= 0)
                closed = true;
            else
                answers.append(buf, std::size_t(n));
        }
        EXPECT_TRUE(closed) << "closed well within the keep-alive";
        std::size_t oks = 0;
        for (std::size_t at = answers.find("200 OK"); at != std::string::npos;
             at = answers.find("200 OK", at + 1))
            ++oks;
        EXPECT_EQ(oks, request == ping ? 1u : 2u) << answers;
    }
}

TEST(HttpLimits, TricklingHeadsCannotHoldEveryConnection) {
    testsupport::TestServer base;
    server::Dispatcher dispatcher(base.Database());
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) {
        o.maxConnections = 24;
        o.maxWaitingConnections = 12;
        o.headTimeoutSeconds = 60;
        o.keepAliveSeconds = 60;
        o.maxConnectionsPerAddress = 0;
    });
    // Twice as many trickling clients as the server has connections, from a few addresses.
    std::vector<std::unique_ptr<rawhttp::Socket>> trickling;
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    for (int i = 0; i < 48; ++i) {
        trickling.push_back(std::make_unique<rawhttp::Socket>(http->Port(), 10000, sources[i % 6]));
        trickling.back()->Send("POST /v1/login HTTP/1.1\r\nHost: x\r\nX-Relleno: a");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The one that sends its request at once is served; the tricklers hold the budget at most.
    EXPECT_FALSE(
        rawhttp::Login(http->Port(), base.User().toStdString(), base.Password().toStdString()).empty());
    int open = 0;
    for (auto& t : trickling)
        open += t->ClosedByPeer(100) ? 0 : 1;
    EXPECT_LE(open, 12);
    EXPECT_GE(open, 6);
}

TEST(HttpLimits, RequestsPastTheMemoryBudgetAre503AndGiveItBack) {
    testsupport::TestServer base;
    server::Dispatcher dispatcher(base.Database());
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) { o.memoryBudget = 16u << 20; });
    const int port = http->Port();
    const std::string token = rawhttp::Login(port, base.User().toStdString(), base.Password().toStdString());
    ASSERT_FALSE(token.empty());
    auto body = [](size_t n) { return "{\"args\": [\"" + std::string(n, 'x') + "\"]}"; };
    auto statement = [&](int bytes) {
        return rawhttp::Request(port, "/v1/providers/DtsPTemporal/open",
                                "{\"commandText\": \"SELECT printf('%.*c', " + std::to_string(bytes) +
                                    ", 'x') FROM GN_DETID LIMIT 2\"}",
                                token);
    };
    for (int round = 0; round < 2; ++round) { // the second finds the budget as the first left it
        // Refused on its headers: the client, still sending, reads the answer.
        const rawhttp::Reply big =
            rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", body(4u << 20), token);
        EXPECT_EQ(big.status, 503);
        EXPECT_NE(MessageOf(big).find("memoria"), std::string::npos) << MessageOf(big);
        const rawhttp::Reply answer = statement(3000000);
        EXPECT_EQ(answer.status, 503) << answer.body.substr(0, 200);
        // A refused request has given its share back by the time its client reads the answer.
        EXPECT_EQ(rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", body(2u << 20), token).status,
                  200);
        EXPECT_EQ(statement(2000000).status, 200);
    }
}

// On PostgreSQL too the rows an answer holds are charged as they are read: past the budget the
// request is 503, the reader is given up, and the next request is served.
TEST(HttpLimits, PostgresAnswersPastTheMemoryBudgetAre503) {
    testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
    if (!pg->Available()) GTEST_SKIP() << pg->SkipReason().toStdString();
    testsupport::TestServer base(pg->NewDatabase());
    server::Dispatcher dispatcher(base.Database());
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) { o.memoryBudget = 16u << 20; });
    const int port = http->Port();
    const std::string token = rawhttp::Login(port, base.User().toStdString(), base.Password().toStdString());
    ASSERT_FALSE(token.empty());
    auto statement = [&](int bytes) {
        return rawhttp::Request(port, "/v1/providers/DtsPTemporal/open",
                                "{\"commandText\": \"SELECT repeat('x', " + std::to_string(bytes) +
                                    ") FROM GN_DETID LIMIT 2\"}",
                                token);
    };
    const rawhttp::Reply answer = statement(3000000);
    EXPECT_EQ(answer.status, 503) << answer.body.substr(0, 200);
    EXPECT_NE(MessageOf(answer).find("memoria"), std::string::npos) << MessageOf(answer);
    int status = 0;
    for (int i = 0; i < 100 && (status = statement(1000).status) == 503; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status, 200);
}

TEST(HttpLimits, ClientsAreCountedByAddressAndIpv6ByItsSlash64) {
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return server::ClientKey(reinterpret_cast<const sockaddr*>(&a));
    };
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return server::ClientKey(reinterpret_cast<const sockaddr*>(&a));
    };
    EXPECT_EQ(v6("2001:db8:1:2::1"), v6("2001:db8:1:2:ffff:1234:5678:9abc"));
    EXPECT_NE(v6("2001:db8:1:2::1"), v6("2001:db8:1:3::1"));
    EXPECT_EQ(v6("::ffff:192.0.2.7"), v4("192.0.2.7"));
    EXPECT_NE(v6("::ffff:192.0.2.7"), v6("::ffff:192.0.2.8"));
    EXPECT_NE(v4("192.0.2.7"), v4("192.0.2.8"));
}

TEST(HttpLimits, LongRequestsHoldTheirWorkSlotsAndNothingElse) {
    testsupport::TestServer base;
    server::DispatcherOptions dopt;
    dopt.limits.timeoutMs = 2500;
    server::Dispatcher dispatcher(base.Database(), dopt);
    server::HttpOptions o;
    o.threads = 2;
    server::HttpServer http(dispatcher, o);
    const int port = http.Start();
    const std::string token = rawhttp::Login(port, base.User().toStdString(), base.Password().toStdString());
    ASSERT_FALSE(token.empty());
    // Runs until the time limit: as many of them as there are work slots.
    const std::string endless =
        R"({"commandText":"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT MAX(x) FROM n"})";
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::atomic<int> finished{0};
    int statuses[2] = {};
    std::vector<std::thread> longOnes;
    for (int& status : statuses)
        longOnes.emplace_back([&] {
            status = rawhttp::Request(port, "/v1/providers/DtsPTemporal/open", endless, token).status;
            ++finished;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) {
        rawhttp::Socket probe(port, 2000);
        ASSERT_TRUE(probe.Send("GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(probe.Read().status, 200);
    }
    EXPECT_EQ(finished, 0) << "the pings were answered only after the long requests";
    // One more request waits for a slot: it cannot be answered before a long one ends.
    EXPECT_EQ(rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}", token).status, 200);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2500)) << "more requests at work than slots";
    for (std::thread& t : longOnes)
        t.join();
    EXPECT_EQ(statuses[0], 422);
    EXPECT_EQ(statuses[1], 422);
}

// One event set: its thread, held by a long request, is replaced, and the set's other connections
// are answered meanwhile.
TEST(HttpLimits, ALongRequestDoesNotHoldTheConnectionsBesideIt) {
    testsupport::TestServer base;
    server::DispatcherOptions dopt;
    dopt.limits.timeoutMs = 2000;
    server::Dispatcher dispatcher(base.Database(), dopt);
    const auto http = Front(base, dispatcher, [](server::HttpOptions& o) { o.ioThreads = 1; });
    const int port = http->Port();
    const std::string token = rawhttp::Login(port, base.User().toStdString(), base.Password().toStdString());
    ASSERT_FALSE(token.empty());
    const std::string endless =
        R"({"commandText":"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT MAX(x) FROM n"})";
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> finished{false};
    std::thread longOne([&] {
        EXPECT_EQ(rawhttp::Request(port, "/v1/providers/DtsPTemporal/open", endless, token).status, 422);
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rawhttp::Request(port, "/v1/methods/BuscarFechaServidor", "{}", token).status, 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(finished) << "answered only after the long request";
    longOne.join();
}

TEST(FullDisk, WritesAre507AndReadsGoOn) {
    testsupport::TestServer server;
    const int port = server.Port();
    const std::string token =
        rawhttp::Login(port, server.User().toStdString(), server.Password().toStdString());
    ASSERT_FALSE(token.empty());
    // The database may not grow past its size now: the pool hands out its last connection first,
    // so the requests below run on the one that says so.
    const qint64 pages = server.Count("PRAGMA page_count");
    server.Exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages), {});
    const json apply = {
        {"fields",
         {{{"name", "COD_EMPR"}, {"type", "smallint"}},
          {{"name", "NOM_FORM"}, {"type", "string"}},
          {{"name", "VAL_CLAV"}, {"type", "string"}},
          {{"name", "SEC_NOTA"}, {"type", "integer"}},
          {{"name", "TXT_NOTA"}, {"type", "memo"}}}},
        {"changes", {{{"kind", "insert"}, {"current", {1, "FrmLleno", "k", 1, std::string(200000, 'x')}}}}}};
    const rawhttp::Reply r = rawhttp::Request(port, "/v1/providers/DtsPGnNotas/apply", apply.dump(), token);
    EXPECT_EQ(r.status, 507) << r.body;
    EXPECT_NE(MessageOf(r).find("sin espacio en disco"), std::string::npos) << MessageOf(r);
    EXPECT_EQ(server.Count("SELECT COUNT(*) FROM GN_NOTAS WHERE NOM_FORM = 'FrmLleno'"), 0);
    const rawhttp::Reply read = rawhttp::Request(port, "/v1/providers/DtsPGnPplad/open", "{}", token);
    EXPECT_EQ(read.status, 200) << read.body;

    // Sessions fill what room is left; then a login, whose session is a row, says why it failed,
    // and the session already open goes on.
    for (int i = 0;; ++i) {
        try {
            server.Exec(QStringLiteral("INSERT INTO SG_TOKEN (HAS_TOKE, NOM_USUA, FEC_CREA, FEC_VENC)"
                                       " VALUES (:H, 'demo', 0, 9000000000000000)"),
                        {{QStringLiteral("H"),
                          QStringLiteral("relleno-%1-%2").arg(i).arg(QString(40, QLatin1Char('x')))}});
        } catch (const std::exception&) {
            break;
        }
        ASSERT_LT(i, 100000);
    }
    const rawhttp::Reply login = rawhttp::Request(
        port, "/v1/login",
        json{{"user", server.User().toStdString()}, {"password", server.Password().toStdString()}}.dump());
    EXPECT_EQ(login.status, 507) << login.body;
    EXPECT_NE(
        MessageOf(login).find("No se pudo iniciar la sesión: el servidor de base de datos está sin espacio"),
        std::string::npos)
        << MessageOf(login);
    EXPECT_EQ(rawhttp::Request(port, "/v1/providers/DtsPGnPplad/open", "{}", token).status, 200);
}

// What clients other than ours send: several requests in one write, chunked bodies, a wait for
// "100 Continue", HTTP/1.0, oversized or malformed heads.
TEST_F(HostileTest, TheFrontSpeaksHttp11) {
    const std::string date =
        "POST /v1/methods/BuscarFechaServidor HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
        "\r\nContent-Length: 2\r\n\r\n{}";
    {
        rawhttp::Socket s(port);
        ASSERT_TRUE(s.Send(date + "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n" +
                           "GET /v1/nada HTTP/1.1\r\n\r\n" + date));
        const int expected[] = {200, 200, 404, 200};
        for (int status : expected) {
            const rawhttp::Reply r = s.Read();
            EXPECT_EQ(r.status, status) << r.body;
            if (status == 200 && r.body != "{\"ok\":true}") {
                EXPECT_NE(r.body.find("result"), std::string::npos) << r.body;
            }
        }
    }
    {
        rawhttp::Socket s(port);
        ASSERT_TRUE(
            s.Send("POST /v1/methods/BuscarFechaServidor HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                   token + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n"));
        ASSERT_TRUE(s.Send("b;x=y\r\n\"args\": [] \r\n1\r\n}\r\n0\r\nX-Fin: 1\r\n\r\n"));
        const rawhttp::Reply r = s.Read();
        EXPECT_EQ(r.status, 200) << r.body;
    }
    {
        rawhttp::Socket s(port);
        ASSERT_TRUE(
            s.Send("POST /v1/methods/BuscarFechaServidor HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                   token + "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
        EXPECT_EQ(s.Read().status, 100);
        ASSERT_TRUE(s.Send("{}"));
        EXPECT_EQ(s.Read().status, 200);
    }
    {
        rawhttp::Socket s(port);
        ASSERT_TRUE(s.Send("GET /v1/ping HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(s.Read().status, 200);
        EXPECT_TRUE(s.ClosedByPeer(2000));
    }
    const std::string bad[] = {
        "GET /v1/ping HTTP/1.1\r\nX-Relleno: " + std::string(40000, 'a') + "\r\n\r\n",
        "GET /v1/ping HTTP/1.1\r\nX-Relleno: " + std::string(40000, 'a'), // never ends
        "POST /v1/login HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
        "POST /v1/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        "POST /v1/login HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /v1/login HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}",
        "POST /v1/login HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n",
        "POST /v1/login HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "POST /v1/login HTTP/2.0\r\n\r\n",
        "BASURA\r\n\r\n",
    };
    const int statuses[] = {431, 431, 400, 400, 400, 400, 400, 501, 505, 400};
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(i);
        rawhttp::Socket s(port);
        ASSERT_TRUE(s.Send(bad[i]));
        EXPECT_EQ(s.Read().status, statuses[i]);
        EXPECT_TRUE(s.ClosedByPeer(3000));
    }
    EXPECT_TRUE(Alive());
}

TEST(HttpLimits, LogLinesEscapeControlCharacters) {
    EXPECT_EQ(server::LogSafe("/v1/x\r\nPOST /v1/login 200\x1b[2J"),
              "/v1/x\\x0d\\x0aPOST /v1/login 200\\x1b[2J");
    EXPECT_EQ(server::LogSafe(std::string(300, 'a')).size(), 203u);
}

} // namespace
