// The application server against a plain cpp-httplib server that does the least the same request
// needs (parse the same JSON body, run the same SQLite statement prepared once per worker with its
// parameters bound, answer the same JSON) and against eight Node processes with better-sqlite3
// doing the same (node_anchor.js). All on loopback, the same client, requests per second and p99
// at 16 and 64 connections, the servers alternating; prints the ratios.
// Usage: bench_server_peer [seconds per run = 2] [ours|peer|plain|node [connections = 16]]
// (naming one server runs it alone, for a profiler)
#include "server/Dispatcher.h"
#include "server/ServerMain.h"
#include "tests/support/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kStatement =
    "Select NOM_TIPO from GN_DETID\n where COD_EMPR = :COD_EMPR  \n   and COD_TIPO = :COD_TIPO  ";

// One connection and its statements per worker thread, as a hand-written server would keep them.
struct Worker {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
};

class Peer {
public:
    explicit Peer(std::string file) : m_file(std::move(file)) {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        m_server.set_tcp_nodelay(true);
        m_server.set_keep_alive_max_count(1000000);
        m_server.Post(R"(/v1/providers/([A-Za-z]+)/open)",
                      [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Peer() {
        m_server.stop();
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    void Answer(const httplib::Request& req, httplib::Response& res) {
        thread_local Worker w;
        if (!w.db)
            sqlite3_open_v2(m_file.c_str(), &w.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        const Json body = Json::parse(req.body);
        const std::string sql = body.at("commandText").get<std::string>();
        sqlite3_stmt*& st = w.statements[sql];
        if (!st)
            sqlite3_prepare_v3(w.db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        for (const Json& p : body.at("params")) {
            const std::string name = ":" + p.at("name").get<std::string>();
            sqlite3_bind_int64(st, sqlite3_bind_parameter_index(st, name.c_str()),
                               p.at("value").get<std::int64_t>());
        }
        Json rows = Json::array();
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back(Json::array({std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                                    size_t(sqlite3_column_bytes(st, 0)))}));
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        const Json answer{
            {"fields", Json::array({Json{{"name", "NOM_TIPO"}, {"type", "string"}, {"size", 150}}})},
            {"rows", std::move(rows)}};
        res.set_content(answer.dump(), "application/json; charset=utf-8");
    }

    std::string m_file;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

// The server's own dispatcher behind the same plain cpp-httplib front as the peer: what is left
// between the two is the dispatcher, and what the server's front adds shows beside it.
class PlainFront {
public:
    explicit PlainFront(server::Db& db) : m_dispatcher(db) {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        m_server.set_tcp_nodelay(true);
        m_server.set_keep_alive_max_count(1000000);
        m_server.Post(R"(/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            server::Request r{req.path, req.get_header_value("Authorization"),
                              req.get_header_value("X-Morvik-Company"), req.body};
            server::Response out = m_dispatcher.Handle(r);
            res.status = out.status;
            res.set_content(std::move(out.body), "application/json; charset=utf-8");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PlainFront() {
        m_server.stop();
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    server::Dispatcher m_dispatcher;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

struct Figures {
    double rate = 0;        // requests per second
    double p99Us = 0;       // 99th percentile of one request's round trip, microseconds
    double clientCpuUs = 0; // CPU the client threads used
    long requests = 0;
    int starved = 0; // clients that got no answer in the whole run (a server serving fewer at once)
};

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Requests per second from `connections` clients, each on a keep-alive connection of its own, and
// the 99th percentile of their round trips.
Figures Rate(int port, const std::string& token, int connections, double seconds) {
    const std::string body =
        Json{{"commandText", kStatement},
             {"params", Json::array({Json{{"name", "COD_EMPR"}, {"type", "smallint"}, {"value", 1}},
                                     Json{{"name", "COD_TIPO"}, {"type", "integer"}, {"value", 2}}})}}
            .dump();
    const httplib::Headers headers{{"Authorization", "Bearer " + token}, {"X-Morvik-Company", "1"}};
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::vector<std::vector<float>> latencies{size_t(connections)};
    std::atomic<long> clientCpu{0};
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (int i = 0; i < connections; ++i)
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            std::vector<float>& mine = latencies[size_t(i)];
            mine.reserve(1 << 18);
            while (!stop.load(std::memory_order_relaxed)) {
                const auto a = Clock::now();
                auto r = c.Post("/v1/providers/DtsPTemporal/open", headers, body, "application/json");
                mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - a).count());
                if (!r || r->status != 200 || r->body.find("Certificado laboral") == std::string::npos)
                    ++failed;
            }
            clientCpu += long(ThreadCpuUs());
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) std::fprintf(stderr, "%ld requests failed on port %d\n", long(failed), port);
    std::vector<float> all;
    Figures f;
    for (auto& v : latencies) {
        all.insert(all.end(), v.begin(), v.end());
        // The one request a starved client has in flight at the end is counted by its wait.
        if (v.size() <= 1) ++f.starved;
    }
    f.requests = long(all.size());
    f.clientCpuUs = double(clientCpu.load());
    f.rate = double(all.size()) / elapsed;
    if (!all.empty()) {
        auto at = all.begin() + std::ptrdiff_t(double(all.size() - 1) * 0.99);
        std::nth_element(all.begin(), at, all.end());
        f.p99Us = *at;
    }
    return f;
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Eight Node processes with better-sqlite3 answering the same lookup (node_anchor.js), when node
// and the package are there (bench/server/node-anchor-setup.sh installs it under the build folder).
class NodeAnchor {
public:
    NodeAnchor(const QString& database, int processes) {
        QString modules = qEnvironmentVariable("BENCH_NODE_MODULES");
        if (modules.isEmpty()) modules = QStringLiteral(BENCH_BUILD_DIR "/node-anchor/node_modules");
        if (!QFileInfo::exists(modules + QStringLiteral("/better-sqlite3"))) {
            m_why = "better-sqlite3 not found in " + modules.toStdString() +
                    " (run bench/server/node-anchor-setup.sh)";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), modules);
        m_process.setProcessEnvironment(env);
        m_port = FreePort();
        m_process.start(QStringLiteral("node"), {QStringLiteral(BENCH_SOURCE_DIR "/node_anchor.js"), database,
                                                 QString::number(m_port), QString::number(processes)});
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(30000) ||
            !m_process.readAllStandardOutput().contains("ready")) {
            m_why = "node did not start: " + m_process.readAllStandardError().toStdString();
            m_port = 0;
        }
    }
    ~NodeAnchor() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(2000);
    }
    int Port() const { return m_port; }
    const std::string& Why() const { return m_why; }

private:
    QProcess m_process;
    int m_port = 0;
    std::string m_why;
};

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone(); // as the server program does
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    testsupport::TestServer base;
    // The server's front as the program starts it, with its default settings.
    server::Dispatcher dispatcher(base.Database());
    server::HttpServer ours(dispatcher, server::HttpOptions{});
    ours.Start();
    Peer peer(base.DatabasePath().toStdString());
    PlainFront plain(base.Database());
    // A real token, so the server does its whole work; the peer reads no header.
    httplib::Client login("127.0.0.1", ours.Port());
    auto r = login.Post(
        "/v1/login",
        Json{{"user", base.User().toStdString()}, {"password", base.Password().toStdString()}}.dump(),
        "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    const std::string token = Json::parse(r->body).at("token").get<std::string>();
    NodeAnchor node(base.DatabasePath(), 8);
    if (argc > 2) { // one server alone, to profile it
        const std::string only = argv[2];
        const int port = only == "peer"    ? peer.Port()
                         : only == "plain" ? plain.Port()
                         : only == "node"  ? node.Port()
                                           : ours.Port();
        const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const Figures f = Rate(port, token, connections, seconds);
        ::getrusage(RUSAGE_SELF, &after);
        auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
        const double requests = double(f.requests);
        // The server's CPU a request (the process's less its clients'; not for node, another
        // process): steadier than the rate on a loaded machine.
        const double all =
            us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
        std::printf(
            "%s, %d connections: %.0f requests per second, p99 %.0f us; per request %.1f us CPU in the "
            "server, %.1f in the client; %d clients never answered\n",
            only.c_str(), connections, f.rate, f.p99Us, (all - f.clientCpuUs) / requests,
            f.clientCpuUs / requests, f.starved);
        return 0;
    }
    std::printf("DtsPTemporal key lookup, requests per second (best of 3 alternating runs of %.1f s)"
                " and p99 of that run:\n",
                seconds);
    if (!node.Port()) std::printf("  (no Node anchor: %s)\n", node.Why().c_str());
    bool all = true;
    for (int connections : {16, 64}) {
        Figures best, bestPeer, bestNode;
        auto keep = [](Figures& kept, const Figures& f) {
            if (f.rate > kept.rate) kept = f;
        };
        for (int round = 0; round < 3; ++round) {
            keep(best, Rate(ours.Port(), token, connections, seconds));
            keep(bestPeer, Rate(peer.Port(), token, connections, seconds));
            if (node.Port()) keep(bestNode, Rate(node.Port(), token, connections, seconds));
        }
        const double vsPeer = best.rate / bestPeer.rate;
        all = all && vsPeer >= 1.5;
        std::printf(
            "  %2d connections: server %7.0f (p99 %5.0f us), cpp-httplib peer %7.0f (p99 %5.0f us%s): "
            "server/peer %.2fx",
            connections, best.rate, best.p99Us, bestPeer.rate, bestPeer.p99Us,
            bestPeer.starved ? (", " + std::to_string(bestPeer.starved) + " clients never answered").c_str()
                             : "",
            vsPeer);
        if (node.Port()) {
            const double vsNode = best.rate / bestNode.rate;
            all = all && vsNode >= 1.0;
            std::printf("; 8 Node processes %7.0f (p99 %5.0f us): server/node %.2fx", bestNode.rate,
                        bestNode.p99Us, vsNode);
        }
        std::printf("\n");
        if (connections == 64) all = all && best.p99Us <= 1000;
    }
    std::printf("target (1.5x the peer, level with Node, p99 at 64 within 1 ms): %s\n",
                all ? "met" : "NOT met");
    return 0;
}
