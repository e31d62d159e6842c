// The built-in context and the start-page lookup, against a no-op baseline in the same run.
#include <benchmark/benchmark.h>

#include "config/assets.hpp"
#include "config/context.hpp"

namespace {

// ClobberMemory adds a compiler memory barrier to each pass, as the other figures would see.
void BM_Baseline_NoOp(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Baseline_NoOp);

// Builds the asset table and the context afresh on each pass, reported in microseconds.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = tarvok::build_app_context(tarvok::make_asset_table());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// The table is built outside the loop, so only get is timed.
void BM_AssetLookup_IndexHtml(benchmark::State& state) {
  const shell::AssetTable table = tarvok::make_asset_table();
  for (auto _ : state) {
    auto page = table.get("/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AssetLookup_IndexHtml);

// The same lookup for a path that takes the miss branch.
void BM_AssetLookup_Missing(benchmark::State& state) {
  const shell::AssetTable table = tarvok::make_asset_table();
  for (auto _ : state) {
    auto page = table.get("/missing.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_AssetLookup_Missing);

}  // namespace

// The default reporter prints no ratios, so compare against the no-op row by eye.
BENCHMARK_MAIN();
