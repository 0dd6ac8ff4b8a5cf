// EscribirEntero against ICU's Spanish spell-out on the same million pseudo-random whole numbers
// below 10^12, then the amount and number routines through a scratch provider. Prints the ratio.
#include "amountwords/DeletrearDigitos.h"
#include "amountwords/UMontoEscrito.h"
#include "platform/data/ClientDataSet.h"
#include "platform/net/Connection.h"
#include "platform/rt/FormatSettings.h"
#if defined(WITH_TEST_SERVER)
#include "platform/net/local/LocalConnection.h"
#include "tests/support/TestServer.h"
#endif

#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

// Counts heap allocations (Qt's included: it allocates with malloc) so the per-call figure can be
// printed beside the time. glibc's own allocator does the work.
// A plain counter: the benchmarks run on one thread, and a locked add would be timed with them.
static long long gAllocations = 0;
extern "C" void* __libc_malloc(std::size_t n) noexcept;
extern "C" void* malloc(std::size_t n) noexcept {
    ++gAllocations;
    return __libc_malloc(n);
}

namespace {

constexpr int kCount = 1'000'000;

const std::vector<long double>& Numbers() {
    static const std::vector<long double> numbers = [] {
        std::mt19937_64 gen(20260101);
        std::uniform_int_distribution<std::uint64_t> dist(0, 999'999'999'999ULL);
        std::vector<long double> v(kCount);
        for (auto& x : v)
            x = static_cast<long double>(dist(gen));
        return v;
    }();
    return numbers;
}

void BM_EscribirEntero(benchmark::State& state) {
    const auto& numbers = Numbers();
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = gAllocations;
        for (long double n : numbers) {
            QString words = EscribirEntero(n);
            benchmark::DoNotOptimize(words.constData());
        }
        allocs += gAllocations - before;
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["allocs_per_call"] = double(allocs) / double(state.iterations() * kCount);
}
BENCHMARK(BM_EscribirEntero)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_EscribirEnteroBytes(benchmark::State& state) {
    const auto& numbers = Numbers();
    std::string words;
    words.reserve(256);
    long long allocs = 0;
    for (auto _ : state) {
        const long long before = gAllocations;
        for (long double n : numbers) {
            words.clear();
            EscribirEnteroAscii(n, words);
            benchmark::DoNotOptimize(words.data());
        }
        allocs += gAllocations - before;
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["allocs_per_call"] = double(allocs) / double(state.iterations() * kCount);
}
BENCHMARK(BM_EscribirEnteroBytes)->Unit(benchmark::kMillisecond);

void BM_IcuSpellout(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("es"), status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU spell-out for \"es\" is not available");
        return;
    }
    const auto& numbers = Numbers();
    icu::UnicodeString out;
    for (auto _ : state) {
        for (long double n : numbers) {
            out.remove();
            format.format(static_cast<int64_t>(n), out);
            benchmark::DoNotOptimize(out.getBuffer());
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_IcuSpellout)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The scratch provider in process: the cost of the routine and the dataset, without a server.
struct InProcessEmpresas : net::Connection {
    wire::ResultSet Open(const QString&, const QString&, const wire::ParamList&) override {
        wire::ResultSet rs;
        rs.fields = {{"UNI_DADE", wire::FieldType::ftString, 30},
                     {"UNI_DADS", wire::FieldType::ftString, 30},
                     {"CEN_TAVO", wire::FieldType::ftString, 30},
                     {"TER_MINA", wire::FieldType::ftString, 30},
                     {"FOR_CTVO", wire::FieldType::ftString, 30}};
        rs.rows.append(QVariantList{QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
        return rs;
    }
    wire::ApplyResult Apply(const wire::ApplyRequest&) override { return {}; }
    QVariant Call(const QString&, QVariantList&) override { return {}; }
};

template <class Routine>
void RunThroughDataset(benchmark::State& state, net::Connection& connection, Routine routine) {
    data::ClientDataSet qry(QStringLiteral("QryTemporal"));
    qry.SetProviderName(QStringLiteral("DtsPTemporal"));
    qry.SetRemoteServer(&connection);
    const auto& numbers = Numbers();
    std::size_t i = 0;
    for (auto _ : state) {
        QString text = routine(&qry, numbers[i] / 100);
        benchmark::DoNotOptimize(text.constData());
        if (++i == numbers.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EscribirMonto_InProcess(benchmark::State& state) {
    InProcessEmpresas connection;
    RunThroughDataset(state, connection,
                      [](data::DataSet* ds, long double v) { return EscribirMonto(1, ds, v); });
}
BENCHMARK(BM_EscribirMonto_InProcess)->Unit(benchmark::kMicrosecond);

void BM_EscribirNumero_InProcess(benchmark::State& state) {
    InProcessEmpresas connection;
    RunThroughDataset(state, connection,
                      [](data::DataSet* ds, long double v) { return EscribirNumero(1, ds, v); });
}
BENCHMARK(BM_EscribirNumero_InProcess)->Unit(benchmark::kMicrosecond);

#if defined(WITH_TEST_SERVER)
// The real server on a fresh demo database: in process through the wire encoding, and over HTTP
// on loopback. Each phrase is one GN_EMPRE request.
testsupport::TestServer& Servidor() {
    static testsupport::TestServer server;
    return server;
}

void BM_EscribirMonto_LocalConnection(benchmark::State& state) {
    auto connection = net::LocalConnection::OnDatabase(Servidor().DatabasePath());
    connection->Login(Servidor().User(), Servidor().Password());
    connection->SetCompany(2);
    RunThroughDataset(state, *connection,
                      [](data::DataSet* ds, long double v) { return EscribirMonto(2, ds, v); });
}
BENCHMARK(BM_EscribirMonto_LocalConnection)->Unit(benchmark::kMicrosecond);

void BM_EscribirMonto_Http(benchmark::State& state) {
    auto connection = Servidor().Connect();
    RunThroughDataset(state, *connection,
                      [](data::DataSet* ds, long double v) { return EscribirMonto(2, ds, v); });
}
BENCHMARK(BM_EscribirMonto_Http)->Unit(benchmark::kMicrosecond);

void BM_EscribirNumero_Http(benchmark::State& state) {
    auto connection = Servidor().Connect();
    RunThroughDataset(state, *connection,
                      [](data::DataSet* ds, long double v) { return EscribirNumero(2, ds, v); });
}
BENCHMARK(BM_EscribirNumero_Http)->Unit(benchmark::kMicrosecond);
#endif

// Keeps each benchmark's best time over its repetitions for the ratio printed at the end: the
// fastest run is the one least disturbed by whatever else the machine is doing.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            const std::string name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            if (!best.count(name) || t < best[name]) best[name] = t;
        }
    }
    std::map<std::string, double> best; // in each benchmark's own unit, per iteration
};

} // namespace

int main(int argc, char** argv) {
    qputenv("MORVIK_TEXTOS_INI", "/nonexistent/textos.ini");
    morvik::SetDecimalSeparator(u'.');
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.best.find("BM_EscribirEntero");
    const auto icu = reporter.best.find("BM_IcuSpellout");
    if (ours != reporter.best.end() && icu != reporter.best.end() && ours->second > 0) {
        const double ratio = icu->second / ours->second;
        std::printf(
            "\nBest of the repetitions: EscribirEntero %.1f ns a number, ICU spell-out %.1f ns a number: "
            "EscribirEntero is %.1fx faster (target >= 15x: %s)\n",
            ours->second * 1e6 / kCount, icu->second * 1e6 / kCount, ratio, ratio >= 15 ? "met" : "NOT met");
    }
    return 0;
}
