// Rows posted into a client dataset's change log before one apply: each post should cost the
// same whatever the log already holds.
#include "platform/data/ClientDataSet.h"

#include <benchmark/benchmark.h>

namespace {

void Fill(data::ClientDataSet& ds) {
    ds.FieldDefs().append({QStringLiteral("COD"), data::FieldType::ftInteger, 0, true, false, true});
    ds.FieldDefs().append({QStringLiteral("NOM"), data::FieldType::ftString, 40, false, false, false});
    ds.Open();
}

// N inserts, then every row edited once more: the log keeps one change a row.
void PostRows(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        data::ClientDataSet ds(QStringLiteral("Cds"));
        Fill(ds);
        for (int i = 0; i < n; ++i) {
            ds.Append();
            ds.FieldByName(QStringLiteral("COD")).SetAsInteger(i);
            ds.FieldByName(QStringLiteral("NOM")).SetAsString(QStringLiteral("fila"));
            ds.Post();
        }
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ds.Edit();
            ds.FieldByName(QStringLiteral("NOM")).SetAsString(QStringLiteral("otra"));
            ds.Post();
        }
        if (ds.ChangeCount() != n) state.SkipWithError("the log should hold one change a row");
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(PostRows)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
