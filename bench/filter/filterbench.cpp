// filterbench: switching a filter on over one table of 1,000,000 records.
// The engine asks the filter about every record of the range once when
// filtering goes on, so each switch-on measures one pass over the table
// through the component's callback; the parse and the field lookups happen
// once per switch, not per record.
//
//   filterbench [--records=N] [benchmark flags]
//
// Table: ID I (primary key), CITY S20, AGE I, written once through the
// engine's exports. One record in eight is in Oslo; ages run 0..99.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "component/svfilt.h"
#include "component/tablestructure.h"
#include "support/bigtable.h"
#include "platform/rtl/shortstring.h"

namespace {

using sv::component::TSorvandel;

int gRecords = 1000000;
std::string gDir;
std::string gPath;

const char* const kCities[] = {"Oslo", "Bergen", "Trondheim", "Stavanger", "Tromso", "Bodo", "Alta", "Molde"};

void MakeTable() {
    const svbench::BigTable t = svbench::MakeBigTable(
        "filterbench", "people.svi",
        {{"ID", sv::db::ftInteger}, {"CITY", sv::db::ftString, 20}, {"AGE", sv::db::ftInteger}}, gRecords,
        [](int32_t i, svbench::RowImage& row) {
            row.PutInt(0, i);
            row.PutText(1, kCities[i % 8]);
            row.PutInt(2, i * 37 % 100);
        });
    gDir = t.Dir;
    gPath = t.Path;
}

// Switches the expression filter on and off; the switch-on is timed.
void BM_ExpressionFilterOn(benchmark::State& state, const char* text, sv::db::TFilterOptions options) {
    TSorvandel ds;
    ds.SetTableName(gPath);
    ds.Open();
    ds.SetFilterText(text);
    ds.SetFilterOptions(options);
    int shown = 0;
    for (auto _ : state) {
        ds.SetFiltered(true);
        state.PauseTiming();
        shown = ds.Eof() ? 0 : 1;
        ds.SetFiltered(false);
        state.ResumeTiming();
    }
    state.counters["first passes"] = shown;
    state.SetItemsProcessed(state.iterations() * gRecords);
}

void BM_EventFilterOn(benchmark::State& state) {
    TSorvandel ds;
    ds.SetTableName(gPath);
    ds.Open();
    ds.SetOnFilterRecord(
        [](sv::db::TDataSet& d, bool& accept) { accept = d.FieldByName("AGE").AsInteger() < 30; });
    for (auto _ : state) {
        ds.SetFiltered(true);
        state.PauseTiming();
        ds.SetFiltered(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * gRecords);
}

// The language alone: one evaluation per record over the dataset's fields,
// on the record the dataset shows (no engine in the loop).
void BM_EvaluateOnly(benchmark::State& state) {
    TSorvandel ds;
    ds.SetTableName(gPath);
    ds.Open();
    ds.SetFilterText("CITY = 'Oslo' AND AGE < 30");
    sv::component::TExprFilter filter(ds);
    filter.SetActive(true);
    int64_t passed = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) passed += filter.EvaluateFilterExpr() ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) gRecords = std::atoi(argv[i] + 10);
    }
    MakeTable();
    benchmark::RegisterBenchmark("filter on/expression CITY = 'Oslo' AND AGE < 30", BM_ExpressionFilterOn,
                                 "CITY = 'Oslo' AND AGE < 30", 0)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("filter on/expression CITY = 'os*' ignoring case", BM_ExpressionFilterOn,
                                 "CITY = 'os*'", sv::db::foCaseInsensitive)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("filter on/event AGE < 30", BM_EventFilterOn)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("language/evaluate one record", BM_EvaluateOnly)->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gDir);
    return 0;
}
