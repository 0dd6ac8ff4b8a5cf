// The application server against a plain cpp-httplib server that does the least the same request
// needs: parse the same JSON body, run the same SQLite statement (prepared once per worker) with
// its parameters bound, and answer the same JSON. Both on loopback, the same client, requests per
// second at 1, 4 and 16 connections, alternating the two servers; prints the ratios.
// Usage: bench_server_peer [seconds per run = 2] [ours|peer|plain [connections = 16]]
// (naming one server runs it alone, for a profiler)
#include "server/Dispatcher.h"
#include "server/ServerMain.h"
#include "tests/support/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QCoreApplication>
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

// Requests per second from `connections` clients, each on a keep-alive connection of its own.
double Rate(int port, const std::string& token, int connections, double seconds) {
    const std::string body =
        Json{{"commandText", kStatement},
             {"params", Json::array({Json{{"name", "COD_EMPR"}, {"type", "smallint"}, {"value", 1}},
                                     Json{{"name", "COD_TIPO"}, {"type", "integer"}, {"value", 2}}})}}
            .dump();
    const httplib::Headers headers{{"Authorization", "Bearer " + token}, {"X-Morvik-Company", "1"}};
    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (int i = 0; i < connections; ++i)
        pool.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                auto r = c.Post("/v1/providers/DtsPTemporal/open", headers, body, "application/json");
                if (!r || r->status != 200 || r->body.find("Certificado laboral") == std::string::npos)
                    ++failed;
                ++mine;
            }
            done += mine;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    if (failed) {
        std::fprintf(stderr, "%ld requests failed on port %d\n", long(failed), port);
        std::exit(1);
    }
    return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone(); // as the server program does
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    testsupport::TestServer ours;
    Peer peer(ours.DatabasePath().toStdString());
    PlainFront plain(ours.Database());
    // A real token, so the server does its whole work; the peer reads no header.
    httplib::Client login("127.0.0.1", ours.Port());
    auto r = login.Post(
        "/v1/login",
        Json{{"user", ours.User().toStdString()}, {"password", ours.Password().toStdString()}}.dump(),
        "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    const std::string token = Json::parse(r->body).at("token").get<std::string>();
    std::printf("DtsPTemporal key lookup, requests per second (best of 3 alternating runs of %.1f s):\n",
                seconds);
    bool all = true;
    if (argc > 2) { // one server alone, to profile it
        const std::string only = argv[2];
        const int port = only == "peer" ? peer.Port() : only == "plain" ? plain.Port() : ours.Port();
        const int connections = argc > 3 ? std::atoi(argv[3]) : 16;
        std::printf("%s, %d connections: %.0f requests per second\n", only.c_str(), connections,
                    Rate(port, token, connections, seconds));
        return 0;
    }
    for (int connections : {1, 4, 16}) {
        double best = 0, bestPeer = 0, bestPlain = 0;
        for (int round = 0; round < 3; ++round) {
            best = std::max(best, Rate(ours.Port(), token, connections, seconds));
            bestPeer = std::max(bestPeer, Rate(peer.Port(), token, connections, seconds));
            bestPlain = std::max(bestPlain, Rate(plain.Port(), token, connections, seconds));
        }
        const double ratio = bestPeer / best;
        all = all && ratio <= 1.15;
        std::printf("  %2d connections: server %7.0f, peer %7.0f: peer/server %.2fx;"
                    " the dispatcher behind the peer's front %7.0f: peer/that %.2fx\n",
                    connections, best, bestPeer, ratio, bestPlain, bestPeer / bestPlain);
    }
    std::printf("target within 1.15x at every count: %s\n", all ? "met" : "NOT met");
    return 0;
}
