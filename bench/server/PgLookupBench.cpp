// The key lookup of the lists of values and the layouts, through the server on PostgreSQL, beside
// the same on SQLite and beside `pgbench -S -M prepared` (one primary-key SELECT a transaction) on
// the same cluster: requests per second and the 99th percentile of latency at 1, 16 and 64
// connections, and the ratio of the first to the last.
// Beside them, the same statement through the server's database layer alone, without HTTP: what the
// database path costs apart from the server's own per-request work.
// Usage: bench_pg_lookup [seconds per run = 3] [[pg-connections,]pg-readers, 0: the server's defaults]
//        [pg|direct|sqlite CONNECTIONS] (one kind of lookup alone, for a profiler)
#include "server/Db.h"
#include "server/ServerMain.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Lookups sends this text as commandText and Direct hands the same text to ClientQuery, so a
// change here moves both sides of the HTTP comparison together. The two :names must stay equal to
// the parameter names built in each function.
const char* const kStatement =
    "Select NOM_TIPO from GN_DETID\n where COD_EMPR = :COD_EMPR  \n   and COD_TIPO = :COD_TIPO  ";

// Both fields stay 0 when nothing was measured; Pgbench and the ratio in main treat a rate of 0 as
// a run without a result.
struct Figure {
    double rate = 0;  // per second
    double p99Ms = 0; // milliseconds
};

// Sorts the caller's vector in place. The index is 0.99 of the count, cut to a whole number: 250
// samples give 247.5, so element 247, with two samples above it. An empty vector gives 0.
double P99(std::vector<double>& ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
}

// Ends the whole process on a refused login, since no lookup could succeed without the token.
std::string Login(testsupport::TestServer& s) {
    httplib::Client c("127.0.0.1", s.Port());
    auto r = c.Post("/v1/login",
                    Json{{"user", s.User().toStdString()}, {"password", s.Password().toStdString()}}.dump(),
                    "application/json");
    // The result is empty when the request got no answer at all, so it has to be tested before its
    // status is read.
    if (!r || r->status != 200) {
        std::fprintf(stderr, "login failed\n");
        std::exit(1);
    }
    return Json::parse(r->body).at("token").get<std::string>();
}

// `connections` clients, each on a keep-alive connection of its own, for `seconds`.
Figure Lookups(testsupport::TestServer& s, const std::string& token, int connections, double seconds) {
    // Built once and only read by the threads, which keeps the cost of composing the JSON out of
    // the measured loop.
    const std::string body =
        Json{{"commandText", kStatement},
             {"params", Json::array({Json{{"name", "COD_EMPR"}, {"type", "smallint"}, {"value", 1}},
                                     Json{{"name", "COD_TIPO"}, {"type", "integer"}, {"value", 2}}})}}
            .dump();
    const httplib::Headers headers{{"Authorization", "Bearer " + token}, {"X-Morvik-Company", "1"}};
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    // One vector for each thread, all created before the first thread starts. The outer vector
    // never grows afterwards, so the references held by the threads stay valid and no lock is
    // needed.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<std::thread> pool;
    // The clock starts before the threads do, so the rate also bears the cost of starting them and
    // of opening their connections.
    const auto start = Clock::now();
    for (int i = 0; i < connections; ++i)
        pool.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", s.Port());
            c.set_keep_alive(true);
            // Without this, small writes could be held back while an earlier one awaits its
            // acknowledgement, and the latency would show that wait instead of the server's work.
            c.set_tcp_nodelay(true);
            c.set_read_timeout(30, 0);
            std::vector<double>& mine = latencies[size_t(i)];
            // Room for 200000 samples up front, so that growing the vector does not disturb the
            // loop until that many are taken.
            mine.reserve(200000);
            // Relaxed order is enough: the flag carries no other data, and the samples are read
            // only after the join.
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t = Clock::now();
                auto r = c.Post("/v1/providers/DtsPTemporal/open", headers, body, "application/json");
                // The sample is taken before the answer is checked, so the search through the body
                // lowers the rate a little but is not part of the latency. Failed requests leave a
                // sample too.
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                // A status of 200 is not enough: the body must also hold the name expected for the
                // key 1, 2, so a fast but empty answer counts as failed.
                if (!r || r->status != 200 || r->body.find("Certificado laboral") == std::string::npos)
                    ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    // Measured after the join, because requests under way when the flag was set still finish and
    // are counted in the rate.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : latencies)
        all.insert(all.end(), v.begin(), v.end());
    // Failures are only reported here; they remain in the rate and in the percentile, so figures
    // printed after this message need care.
    if (failed) std::fprintf(stderr, "  %ld of %zu lookups failed\n", long(failed), all.size());
    return {double(all.size()) / elapsed, P99(all)};
}

// `threads` callers of the database layer, each holding a connection per lookup as a request does.
Figure Direct(server::Db& db, int threads, double seconds) {
    // The same names, types and values as in the JSON of Lookups, so both run the same key.
    const wire::ParamList params{{QStringLiteral("COD_EMPR"), wire::FieldType::ftSmallint, 1},
                                 {QStringLiteral("COD_TIPO"), wire::FieldType::ftInteger, 2}};
    const server::ClientLimits limits;
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            std::vector<double>& mine = latencies[size_t(i)];
            mine.reserve(200000);
            while (!stop.load(std::memory_order_relaxed)) {
                const auto t = Clock::now();
                try {
                    // Acquire lies inside the timed part, so waiting for a free connection counts
                    // as latency. The handle goes out of scope with the try block, before the
                    // sample is taken.
                    server::ConnHandle c = db.Acquire();
                    if (c->ClientQuery(QLatin1String(kStatement), params, limits, {1}).rows.size() != 1)
                        ++failed;
                } catch (const server::DbError&) {
                    // An exception leaving a thread's function would end the process, so a
                    // database error is counted and the loop goes on.
                    ++failed;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& v : latencies)
        all.insert(all.end(), v.begin(), v.end());
    if (failed) std::fprintf(stderr, "  %ld of %zu lookups failed\n", long(failed), all.size());
    return {double(all.size()) / elapsed, P99(all)};
}

// pgbench's select-only script with prepared statements; its latencies from a sample of its
// per-transaction log.
Figure Pgbench(const QString& bin, int port, const QString& db, int connections, double seconds) {
    // pgbench writes its log to the working directory, hence a temporary one. Declared before the
    // process, it is destroyed after it.
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // At most 8 worker threads: 1 connection gets 1 thread, 16 connections get 8 threads with 2
    // each, and 64 get 8 with 8 each.
    const int threads = std::min(connections, 8);
    // -T takes whole seconds, so 2.4 becomes 2 and 2.5 becomes 3. Sampling logs about one
    // transaction in twenty, which keeps the log small; the reported tps still counts them all.
    p.start(bin + QStringLiteral("/pgbench"),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
             QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-n"), QStringLiteral("-S"),
             QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-c"),
             QString::number(connections), QStringLiteral("-j"), QString::number(threads),
             QStringLiteral("-T"), QString::number(int(seconds + 0.5)), QStringLiteral("-l"),
             QStringLiteral("--sampling-rate=0.05"), db});
    // The run itself and a minute more for starting and connecting: 3 seconds allow 63000 ms.
    p.waitForFinished(int(seconds * 1000) + 60000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    Figure f;
    // Takes the number between the prefix and the next space, so "tps = 1234.5 (without" gives
    // 1234.5. If several lines match, the last one wins.
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("tps = ")))
            f.rate = line.mid(6).section(QLatin1Char(' '), 0, 0).toDouble();
    if (f.rate == 0) std::fprintf(stderr, "pgbench: %s\n", out.toLocal8Bit().constData());
    std::vector<double> ms;
    // With several worker threads pgbench writes one log for each, so the samples are gathered
    // from all files with this prefix.
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("pgbench_log.*")}, QDir::Files)) {
        QFile log(dir.filePath(name));
        if (!log.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // The third field is the transaction's time in microseconds: 250 becomes 0.25 ms. The
            // empty piece after the last newline has fewer fields and is skipped.
            if (fields.size() >= 3) ms.push_back(fields[2].toDouble() / 1000.0);
        }
    }
    f.p99Ms = P99(ms);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone();
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // atoi stops at the comma, so for "16,4" it tests the 16; a leading 0 keeps the defaults.
    if (argc > 2 && std::atoi(argv[2]) > 0) {
        server::PgPoolOptions o;
        const QStringList pools = QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','));
        // The last number is the readers and the first, if there are two, the connections: "16,4"
        // sets 4 readers and 16 connections, while "4" sets the readers alone.
        o.maxReaders = pools.last().toInt();
        if (pools.size() > 1) o.maxConnections = pools.first().toInt();
        // Must come before onPg is constructed, the server these pool sizes are meant for.
        server::SetPgPoolOptions(o);
    }
    testsupport::PgCluster* pg = testsupport::PgCluster::Shared();
    if (!pg->Available()) {
        std::fprintf(stderr, "%s\n", pg->SkipReason().toLocal8Bit().constData());
        return 1;
    }
    testsupport::TestServer::Options o;
    o.database = pg->NewDatabase();
    testsupport::TestServer onPg(o);
    // Both the kind and the connection count must be given for a single run. The cluster has been
    // started by now, so this kind needs PostgreSQL as well.
    if (argc > 4 && std::string(argv[3]) == "sqlite") {
        testsupport::TestServer onSqlite;
        const Figure a = Lookups(onSqlite, Login(onSqlite), std::atoi(argv[4]), seconds);
        std::printf("SQLite, %s connections: %.0f lookups per second, p99 %.2f ms\n", argv[4], a.rate,
                    a.p99Ms);
        return 0;
    }
    if (argc > 4) {
        // Any word other than "sqlite" and "direct" selects the HTTP lookup on PostgreSQL.
        const bool direct = std::string(argv[3]) == "direct";
        const Figure a = direct ? Direct(onPg.Database(), std::atoi(argv[4]), seconds)
                                : Lookups(onPg, Login(onPg), std::atoi(argv[4]), seconds);
        std::printf("PostgreSQL%s, %s connections: %.0f lookups per second, p99 %.2f ms\n",
                    direct ? " without HTTP" : "", argv[4], a.rate, a.p99Ms);
        return 0;
    }
    testsupport::TestServer onSqlite;
    // One login per server serves all the runs below, so no figure includes it.
    const std::string pgToken = Login(onPg), sqliteToken = Login(onSqlite);

    // pgbench's own tables in a database of their own on the same cluster.
    const QString bin =
        qEnvironmentVariable("PLANTILLAS_PG_BIN", QStringLiteral("/usr/lib/postgresql/15/bin"));
    // pgbench takes a bare database name, which is the part after the last slash.
    const QString benchDb = pg->NewDatabase().section(QLatin1Char('/'), -1);
    QProcess init;
    init.setProcessChannelMode(QProcess::MergedChannels);
    // Creates and fills the tables that the select-only script reads; scale 10 means 1 000 000
    // rows in pgbench_accounts.
    init.start(bin + QStringLiteral("/pgbench"),
               {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                QString::number(pg->Port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("10"),
                benchDb});
    init.waitForFinished(300000);
    if (init.exitCode() != 0) {
        std::fprintf(stderr, "pgbench -i: %s\n", init.readAll().constData());
        return 1;
    }

    std::printf("Key lookup (DtsPTemporal, %s), %.0f s a run: requests per second, p99 in ms\n",
                "GN_DETID by COD_EMPR and COD_TIPO", seconds);
    // The runs of a round follow one another, so that they do not compete for the processor. At 3
    // seconds each, the five take about 15 seconds.
    for (int connections : {1, 16, 64}) {
        const Figure a = Lookups(onPg, pgToken, connections, seconds);
        const Figure b = Lookups(onSqlite, sqliteToken, connections, seconds);
        const Figure c = Pgbench(bin, pg->Port(), benchDb, connections, seconds);
        // Uses as many callers as the HTTP run, because the time per request is derived from both:
        // 16 callers at 8000 per second spend 1e6 * 16 / 8000 = 2000 us each, at 20000 per second
        // 800 us, which leaves 1200 us as the rest.
        const Figure d = Direct(onPg.Database(), connections, seconds);
        const Figure e = Direct(onSqlite.Database(), connections, seconds);
        std::printf("  %2d connections: PostgreSQL %8.0f (p99 %6.2f) | SQLite %8.0f (p99 %6.2f) | pgbench -S "
                    "-M prepared "
                    "%8.0f (p99 %6.2f) | PostgreSQL/pgbench %.3f\n",
                    connections, a.rate, a.p99Ms, b.rate, b.p99Ms, c.rate, c.p99Ms,
                    c.rate > 0 ? a.rate / c.rate : 0.0);
        // Time a request spends: through HTTP, and in the database layer alone, per backend.
        std::printf(
            "      without HTTP: PostgreSQL %8.0f (p99 %6.2f) | SQLite %8.0f (p99 %6.2f) | per request, us: "
            "PostgreSQL %.0f = database %.0f + rest %.0f; SQLite %.0f = database %.0f + rest %.0f\n",
            d.rate, d.p99Ms, e.rate, e.p99Ms, 1e6 * connections / a.rate, 1e6 * connections / d.rate,
            1e6 * connections / a.rate - 1e6 * connections / d.rate, 1e6 * connections / b.rate,
            1e6 * connections / e.rate, 1e6 * connections / b.rate - 1e6 * connections / e.rate);
        // Shows each round as soon as it is done, even when the output goes to a pipe or a file
        // and is buffered.
        std::fflush(stdout);
    }
    return 0;
}
