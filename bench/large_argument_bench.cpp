// A page call carrying a 16 MiB argument: the shell's reading of the call text beside a bare
// parse of the same text with the same JSON library, in the same run. The summary line prints
// the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/page_channel.hpp"

namespace {

using shell::Json;

// [id, command, {"url": <16 MiB of text>, "token": "t"}], as the relay passes it on.
const std::string& call_text() {
  static const std::string text = [] {
    std::string big(16u << 20, 'a');
    for (std::size_t i = 0; i < big.size(); i += 61) big[i] = ' ';
    return Json::array({1, "start_screen_publish", {{"url", big}, {"token", "t"}}}).dump();
  }();
  return text;
}

void BM_BareParse(benchmark::State& state) {
  const std::string& text = call_text();
  for (auto _ : state) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_ReadPageCall(benchmark::State& state) {
  const std::string& text = call_text();
  for (auto _ : state) {
    auto call = shell::parse_page_call(text);
    if (!call) state.SkipWithError(call.message().c_str());
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPageCall)->Unit(benchmark::kMillisecond);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        single_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    if (auto it = median_.find(name); it != median_.end()) return it->second;
    if (auto it = single_.find(name); it != single_.end()) return it->second;
    return -1;
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> single_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) args.insert(args.end(), {repetitions.data(), interleave.data()});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double bare = reporter.time("BM_BareParse");
  const double shell = reporter.time("BM_ReadPageCall");
  if (bare > 0 && shell > 0) {
    std::printf(
        "summary: %zu-byte call, bare parse %.1f ms, page call read %.1f ms, ratio %.3f "
        "(goal <= 1.20)\n",
        call_text().size(), bare, shell, shell / bare);
  }
  return 0;
}
