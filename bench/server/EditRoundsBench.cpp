// Edit rounds as a busy site runs them: N clients (64), each on a keep-alive connection of its
// own, each round opening the template list, renaming its own template (an apply of one modify)
// and looking a key up; on SQLite and on PostgreSQL (a cluster of its own on loopback). Prints the
// 50th and 99th percentiles and the worst of each step, and whether the apply's p99 is under
// 50 ms on both. A first round, not counted, warms the server up as a running one is (its pool of
// database connections opened, their statements prepared); its figures are printed apart.
// Usage: bench_edit_rounds [rounds per client = 30] [clients = 64] [sqlite|postgres|both]
#include "server/Dispatcher.h"
#include "server/HttpServer.h"
#include "server/Schema.h"
#include "server/ServerMain.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char* const kLookup =
    "Select NOM_TIPO from GN_DETID\n where COD_EMPR = :COD_EMPR  \n   and COD_TIPO = :COD_TIPO  ";
constexpr int kFirstCode = 1000;

struct Step {
    std::vector<double> ms;
    long failed = 0;
};

double At(std::vector<double>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * q))];
}

// One template a client, copies of the demo's first one.
void AddTemplates(testsupport::TestServer& s, int clients) {
    const server::TableDef* t = server::FindTable(QStringLiteral("GN_PPLAD"));
    QStringList columns, values;
    for (const server::ColumnDef& c : t->columns) {
        const QString name = QString::fromLatin1(c.name);
        columns << name;
        values << (name == QLatin1String("COD_PPLA")   ? QStringLiteral(":C")
                   : name == QLatin1String("NOM_PPLA") ? QStringLiteral(":N")
                                                       : name);
    }
    const QString sql =
        QStringLiteral(
            "INSERT INTO GN_PPLAD (%1) SELECT %2 FROM GN_PPLAD WHERE COD_EMPR = 1 AND COD_PPLA = 1")
            .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(',')));
    for (int i = 0; i < clients; ++i)
        s.Exec(sql, {{QStringLiteral("C"), kFirstCode + i},
                     {QStringLiteral("N"), QStringLiteral("Carga %1").arg(i)}});
}

std::string Login(int port, testsupport::TestServer& s) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/v1/login",
                    Json{{"user", s.User().toStdString()}, {"password", s.Password().toStdString()}}.dump(),
                    "application/json");
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login failed\n");
        std::exit(1);
    }
    return Json::parse(r->body).at("token").get<std::string>();
}

// A blob left on the server goes back as null, as the client sends it.
Json Plain(const Json& v) {
    return v.is_object() && v.contains("$blob") ? Json() : v;
}

// Returns the apply's p99 in milliseconds. The server's front as the program starts it, with its
// default settings, over the test server's database.
double Rounds(const char* backend, testsupport::TestServer& base, int clients, int rounds) {
    AddTemplates(base, clients);
    server::Dispatcher dispatcher(base.Database());
    server::HttpServer front(dispatcher, server::HttpOptions{});
    const int port = front.Start();
    const std::string token = Login(port, base);
    const httplib::Headers headers{{"Authorization", "Bearer " + token}, {"X-Morvik-Company", "1"}};
    const std::string lookup =
        Json{{"commandText", kLookup},
             {"params", Json::array({Json{{"name", "COD_EMPR"}, {"type", "smallint"}, {"value", 1}},
                                     Json{{"name", "COD_TIPO"}, {"type", "integer"}, {"value", 2}}})}}
            .dump();
    std::mutex mutex;
    Step open, apply, look, warmOpen, warmApply, warmLook;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < clients; ++i)
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            c.set_read_timeout(60, 0);
            Step mineOpen, mineApply, mineLook;
            ++ready;
            while (ready.load() < clients)
                std::this_thread::yield(); // all start together
            auto timed = [&](Step& step, const char* path, const std::string& body, auto&& ok) {
                const Clock::time_point a = Clock::now();
                auto r = c.Post(path, headers, body, "application/json");
                step.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                if (!r || r->status != 200 || !ok(r->body)) {
                    ++step.failed;
                    return Json();
                }
                return Json::parse(r->body, nullptr, false);
            };
            for (int round = -1; round < rounds; ++round) {
                if (round == 0) { // the warm-up's figures apart
                    std::lock_guard<std::mutex> lock(mutex);
                    for (auto [to, from] : {std::pair{&warmOpen, &mineOpen},
                                            {&warmApply, &mineApply},
                                            {&warmLook, &mineLook}}) {
                        to->ms.insert(to->ms.end(), from->ms.begin(), from->ms.end());
                        to->failed += from->failed;
                        *from = Step{};
                    }
                }
                const Json list =
                    timed(mineOpen, "/v1/providers/DtsPGnPplad/open", "{}",
                          [](const std::string& b) { return b.find("\"rows\"") != std::string::npos; });
                if (list.is_object()) {
                    std::size_t code = 0, name = 0;
                    const Json& fields = list.at("fields");
                    for (std::size_t f = 0; f < fields.size(); ++f) {
                        if (fields[f].at("name") == "COD_PPLA") code = f;
                        if (fields[f].at("name") == "NOM_PPLA") name = f;
                    }
                    for (const Json& row : list.at("rows")) {
                        if (row[code] != kFirstCode + i) continue;
                        Json original = Json::array();
                        for (const Json& v : row)
                            original.push_back(Plain(v));
                        Json current = original;
                        current[name] = "Carga " + std::to_string(i) + " v" + std::to_string(round);
                        const Json body{{"fields", fields},
                                        {"changes", Json::array({Json{{"kind", "modify"},
                                                                      {"original", original},
                                                                      {"current", current}}})},
                                        {"maxErrors", 0}};
                        timed(mineApply, "/v1/providers/DtsPGnPplad/apply", body.dump(),
                              [](const std::string& b) {
                                  const Json j = Json::parse(b, nullptr, false);
                                  return j.is_object() && j.value("errorCount", 1) == 0;
                              });
                        break;
                    }
                }
                timed(mineLook, "/v1/providers/DtsPTemporal/open", lookup, [](const std::string& b) {
                    return b.find("Certificado laboral") != std::string::npos;
                });
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (auto [to, from] : {std::pair{&open, &mineOpen}, {&apply, &mineApply}, {&look, &mineLook}}) {
                to->ms.insert(to->ms.end(), from->ms.begin(), from->ms.end());
                to->failed += from->failed;
            }
        });
    for (std::thread& t : pool)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s, %d clients x %d rounds (and one to warm up) in %.1f s:\n", backend, clients, rounds,
                seconds);
    for (auto [what, step] : {std::pair{"open the list", &open},
                              {"rename (apply)", &apply},
                              {"look up", &look},
                              {"warm-up apply", &warmApply}}) {
        const std::size_t n = step->ms.size();
        std::printf("  %-15s %6zu requests, %ld failed: p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, n,
                    step->failed, At(step->ms, 0.5), At(step->ms, 0.99), At(step->ms, 1.0));
    }
    return apply.failed ? 1e9 : At(apply.ms, 0.99);
}

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone(); // as the server program does
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 64;
    const std::string which = argc > 3 ? argv[3] : "both";
    bool met = true;
    if (which != "postgres") {
        testsupport::TestServer sqlite;
        met = Rounds("SQLite", sqlite, clients, rounds) < 50 && met;
    }
    if (which != "sqlite") {
        testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
        if (!pg->Available()) {
            std::printf("PostgreSQL: not measured (%s)\n", pg->SkipReason().toUtf8().constData());
            met = false;
        } else {
            testsupport::TestServer postgres(pg->NewDatabase());
            met = Rounds("PostgreSQL", postgres, clients, rounds) < 50 && met;
        }
    }
    std::printf("target (apply p99 under 50 ms on both backends): %s\n", met ? "met" : "NOT met");
    return 0;
}
