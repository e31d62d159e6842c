// Cost of building the access tables and of one access check, each printed as a ratio against
// baselines measured in the same run: a no-op, and the bare table lookup of the key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "config/access_tables.hpp"
#include "shell/access.hpp"

namespace {

// Built on the first call and kept in a function-local static, so the check benchmarks time only
// the lookup path and never table construction. The returned reference stays valid for the rest of
// the program.
const shell::ResolvedAccess& table() {
  static const shell::AccessTables t = tarvok::build_access_tables();
  return t.resolved;
}

// Parsed once into a static, so the check benchmarks do not pay for parse_url; BM_ParsePageUrl
// times that cost on its own. The first field is false here and true for the local caller in
// BM_CheckAccess_AdmittedLocalOwn.
const shell::CallerPage& app_page() {
  static const shell::CallerPage page{
      false, *shell::parse_url("https://app.tarvok.com/meet/42?room=1#screen")};
  return page;
}

// The loop and an opaque int and nothing else. Finalize divides every result by this time to fill
// the "x no-op" column.
void BM_Baseline_NoOp(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_Baseline_NoOp);

// One find in the resolved allowed map, including the std::string built from the view on each
// pass. Its time is the "x lookup" divisor.
void BM_Baseline_KeyLookup(benchmark::State& state) {
  std::string_view key = "plugin:window|show";
  for (auto _ : state) {
    auto it = table().allowed.find(std::string(key));
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_Baseline_KeyLookup);

// Rebuilds the tables on every pass, unlike table(), which builds them once.
void BM_BuildAccessTables(benchmark::State& state) {
  for (auto _ : state) {
    auto tables = tarvok::build_access_tables();
    benchmark::DoNotOptimize(tables);
  }
}
BENCHMARK(BM_BuildAccessTables);

// Both labels are "meeting-42", and the caller is the remote page parsed once by app_page().
void BM_CheckAccess_AdmittedRemote(benchmark::State& state) {
  for (auto _ : state) {
    auto r =
        shell::check_access(table(), "plugin:window|show", "meeting-42", "meeting-42", app_page());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckAccess_AdmittedRemote);

// A local caller with a default-built address, asking for inject_input on "main".
void BM_CheckAccess_AdmittedLocalOwn(benchmark::State& state) {
  const shell::CallerPage local{true, {}};
  for (auto _ : state) {
    auto r = shell::check_access(table(), "inject_input", "main", "main", local);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckAccess_AdmittedLocalOwn);

void BM_CheckAccess_AdmittedWithScope(benchmark::State& state) {
  for (auto _ : state) {
    auto r = shell::check_access(table(), "plugin:opener|open_url", "main", "main", app_page());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckAccess_AdmittedWithScope);

// Uses a different key from the one the lookup baseline finds, from the same remote page.
void BM_CheckAccess_RefusedUnknownKey(benchmark::State& state) {
  for (auto _ : state) {
    auto r = shell::check_access(table(), "plugin:window|close", "main", "main", app_page());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckAccess_RefusedUnknownKey);

// The page is parsed once, outside the timed loop. Its host name starts with the application's
// host but continues past it.
void BM_CheckAccess_RefusedOtherOrigin(benchmark::State& state) {
  const shell::CallerPage other{false, *shell::parse_url("https://app.tarvok.com.evil.example/")};
  for (auto _ : state) {
    auto r = shell::check_access(table(), "plugin:window|show", "main", "main", other);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckAccess_RefusedOtherOrigin);

// The shell parses the page's address for every remote call.
void BM_ParsePageUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto r = shell::parse_url("https://app.tarvok.com/meet/42?room=1#screen");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParsePageUrl);

// Prints each result beside the ratios against the two baselines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints to the console first. It then keeps only iteration runs that have a nonzero iteration
  // count, so aggregate rows from repetitions never reach the ratio table.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    }
  }
  // Finds both baselines by name; with repetitions, the last run of each name wins. If either
  // baseline is missing or zero, for example when a filter left it out, no table is printed.
  // Example: no-op 0.3 ns, lookup 15 ns and a check at 45 ns print 150.0 and 3.00.
  void Finalize() override {
    ConsoleReporter::Finalize();
    double noop = 0, lookup = 0;
    for (const auto& [name, ns] : times_) {
      if (name == "BM_Baseline_NoOp") noop = ns;
      if (name == "BM_Baseline_KeyLookup") lookup = ns;
    }
    if (noop <= 0 || lookup <= 0) return;
    std::printf("\n%-36s %12s %12s %12s\n", "benchmark", "ns", "x no-op", "x lookup");
    for (const auto& [name, ns] : times_) {
      std::printf("%-36s %12.1f %12.1f %12.2f\n", name.c_str(), ns, ns / noop, ns / lookup);
    }
  }

 private:
  // The name and adjusted real time of each kept run, in report order.
  std::vector<std::pair<std::string, double>> times_;
};

}  // namespace

// ReportUnrecognizedArguments makes main exit with 1 on unknown flags. RatioReporter then takes
// the place of the default console reporter.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
