// The figures of the application server, printed in one run:
//   the round trip of a scratch key lookup over loopback HTTP and in-process, against the raw
//   SQLite query, and their ratios; requests per second with 1, 4 and 16 client threads; and
//   opening the template list of 10 000 templates with a 30 KB layout each, and reading one
//   layout on demand.
// Usage: bench_server [--quick]
#include "platform/net/HttpConnection.h"
#include "platform/net/local/LocalConnection.h"
#include "server/Db.h"
#include "server/ServerMain.h"
#include "tests/support/TestServer.h"
#include "wire/Codec.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using wire::FieldType;

const QString kLookup = QStringLiteral(
    "Select NOM_TIPO from GN_DETID\n where COD_EMPR = :COD_EMPR  \n   and COD_TIPO = :COD_TIPO  ");
const wire::ParamList kParams = {{QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 1},
                                 {QStringLiteral("COD_TIPO"), FieldType::ftInteger, 2}};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class F> double MedianMicros(int n, F&& f) {
    for (int i = 0; i < n / 10; ++i)
        f(); // warm up
    std::vector<double> t;
    t.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    return Median(t);
}

double RawSqlite(const QString& file, int n) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QByteArray sql = kLookup.toUtf8();
    // What the server does per request: prepare, bind, step, finalize.
    const double us = MedianMicros(n, [&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), 0, &st, nullptr);
        sqlite3_bind_int(st, sqlite3_bind_parameter_index(st, ":COD_EMPR"), 1);
        sqlite3_bind_int(st, sqlite3_bind_parameter_index(st, ":COD_TIPO"), 2);
        while (sqlite3_step(st) == SQLITE_ROW) {
            volatile const unsigned char* v = sqlite3_column_text(st, 0);
            (void)v;
        }
        sqlite3_finalize(st);
    });
    sqlite3_close(db);
    return us;
}

double RequestsPerSecond(testsupport::TestServer& s, int threads, double seconds) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    std::vector<std::unique_ptr<net::HttpConnection>> conns;
    for (int i = 0; i < threads; ++i)
        conns.push_back(s.ConnectAs(s.User(), s.Password()));
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                conns[size_t(i)]->Open(QStringLiteral("DtsPTemporal"), kLookup, kParams);
                ++mine;
            }
            done += mine;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool)
        t.join();
    return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    server::PinLocalTimeZone(); // as the server program does
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int n = quick ? 500 : 5000;
    testsupport::TestServer s;

    auto http = s.Connect();
    const double httpUs =
        MedianMicros(n, [&] { http->Open(QStringLiteral("DtsPTemporal"), kLookup, kParams); });
    auto local = net::LocalConnection::OnDatabase(s.DatabasePath());
    local->Login(s.User(), s.Password());
    const double localUs =
        MedianMicros(n, [&] { local->Open(QStringLiteral("DtsPTemporal"), kLookup, kParams); });
    const double rawUs = RawSqlite(s.DatabasePath(), n);
    std::printf("DtsPTemporal key lookup, median of %d:\n", n);
    std::printf("  HTTP over loopback   %8.1f us\n", httpUs);
    std::printf("  LocalConnection      %8.1f us\n", localUs);
    std::printf("  raw SQLite           %8.1f us\n", rawUs);
    std::printf("  HTTP / raw %.1fx, local / raw %.1fx, HTTP / local %.1fx\n", httpUs / rawUs,
                localUs / rawUs, httpUs / localUs);

    std::printf("Requests per second (HTTP, key lookup):\n");
    for (int threads : {1, 4, 16})
        std::printf("  %2d client threads   %8.0f req/s\n", threads,
                    RequestsPerSecond(s, threads, quick ? 0.5 : 2.0));

    const int templates = quick ? 1000 : 10000;
    const int layoutBytes = 30 * 1024;
    testsupport::TestServer big;
    {
        QByteArray layout;
        layout.reserve(layoutBytes);
        layout += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport Version=\"5.0\">\n";
        for (int i = 0; layout.size() < layoutBytes - 40; ++i)
            layout += "  <TfrxMemoView Name=\"Memo" + QByteArray::number(i) + "\" Left=\"10\" Top=\"" +
                      QByteArray::number(i * 18) + "\"/>\n";
        layout += "</TfrxReport>\n";
        layout.resize(layoutBytes, ' ');
        server::ConnHandle c = big.Database().Acquire();
        server::InTransaction(*c, [&] {
            for (int i = 0; i < templates; ++i)
                c->Exec(QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                       "COD_PPLA, NOM_PPLA, PLA_PPLA, MAN_FLWT, COD_TIPO, COD_DOCU, COD_GENE)"
                                       " VALUES ('DEMO', :H, 'A', 1, :C, :N, :L, 'S', 1, 10, 1001)"),
                        {{QStringLiteral("H"), FieldType::ftDateTime, QDateTime::currentDateTime()},
                         {QStringLiteral("C"), FieldType::ftInteger, 1000 + i},
                         {QStringLiteral("N"), FieldType::ftString, QStringLiteral("Plantilla %1").arg(i)},
                         {QStringLiteral("L"), FieldType::ftBlob, layout}});
        });
    }
    auto bigHttp = big.Connect();
    const auto t0 = Clock::now();
    const wire::ResultSet list = bigHttp->Open(QStringLiteral("DtsPGnPplad"), QString(), {});
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // The same codec wrote the answer, so its size is the bytes that crossed the wire.
    const size_t bytes = wire::ToJson(list).dump().size();
    std::printf("Template list, %lld templates with a %d KB layout each (HTTP):\n",
                static_cast<long long>(list.rows.size()), layoutBytes / 1024);
    std::printf("  open                 %8.2f s\n", seconds);
    std::printf("  on the wire          %8.1f MB (%.1f KB per template)\n", double(bytes) / 1e6,
                double(bytes) / 1024.0 / double(list.rows.size()));
    // Layouts travel on demand: what the designer pays to read one.
    int next = 0;
    const double fetchUs = MedianMicros(quick ? 100 : 1000, [&] {
        const wire::ParamList key = {
            {QStringLiteral("COD_EMPR"), FieldType::ftSmallint, 1},
            {QStringLiteral("COD_PPLA"), FieldType::ftInteger, 1000 + (next++ % templates)}};
        if (bigHttp->FetchBlob(QStringLiteral("DtsPGnPplad"), QStringLiteral("PLA_PPLA"), key)
                .toByteArray()
                .size() != layoutBytes)
            std::abort();
    });
    std::printf("  one layout on demand %8.1f us (median)\n", fetchUs);
    return 0;
}
