// A page call carrying a 16 MiB argument: the shell's reading of the call text, the whole native
// side of the message (the relay's message through the application core to the program's
// command, and where the GTK shell is built, first read out of the engine's string as the
// channel's web-process module reads it) beside a bare parse of the same text with the same JSON
// library, in the same run. The summary line prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "headless/headless_backend.hpp"
#include "os/fake.hpp"
#include "shell/builder.hpp"
#include "shell/json.hpp"
#include "shell/page_channel.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_state.hpp"
#if TARVOK_BENCH_ENGINE_TEXT
#include "channel_text.hpp"
#endif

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

// The program on the in-memory backend, its window on the web application's address.
class CorePath {
 public:
  CorePath() {
    os_.set_screen(1920, 1080, {0, 0, 1920, 1080});
    os::set_backend(&os_);
    shell::Builder builder;
    builder.manage(std::make_shared<tarvok::ScreenState>());
    builder.invoke_handler(tarvok::dispatch_command);
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto app =
        builder.build(tarvok::build_app_context(tarvok::make_asset_table()), std::move(backend));
    if (!app) {
      std::fprintf(stderr, "the application does not build: %s\n", app.message().c_str());
      std::exit(1);
    }
    app_ = std::move(*app);
    backend_->run_until([&] { return app_->ready(); });
    backend_->navigate_page("main", "https://app.tarvok.com/");
  }
  // The relay's message, answered by the program's command.
  bool send(std::string_view message) {
    auto record = backend_->send("main", message);
    return backend_->run_until([&] { return record->settled(); }) && record->answer.has_value();
  }

 private:
  os::FakeBackend os_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
};

CorePath& core_path() {
  static CorePath* const path = new CorePath;
  return *path;
}

const std::string& relay_message() {
  static const std::string message = "https://app.tarvok.com\ndoc-1\n" + call_text();
  return message;
}

void BM_PageMessage(benchmark::State& state) {
  CorePath& path = core_path();
  for (auto _ : state) {
    if (!path.send(relay_message())) state.SkipWithError("the call was not answered");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * call_text().size()));
}
BENCHMARK(BM_PageMessage)->Unit(benchmark::kMillisecond);

#if TARVOK_BENCH_ENGINE_TEXT
// The message as the engine hands it over: a string of its own, read out as the channel's
// web-process module does.
void BM_EngineMessage(benchmark::State& state) {
  CorePath& path = core_path();
  JSCContext* js = jsc_context_new();
  JSCValue* message = shell::gtk::channel_string(js, relay_message());
  for (auto _ : state) {
    auto text = shell::gtk::ChannelText::read(message);
    if (!text || !path.send(text->view())) state.SkipWithError("the call was not answered");
  }
  g_object_unref(message);
  g_object_unref(js);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * call_text().size()));
}
BENCHMARK(BM_EngineMessage)->Unit(benchmark::kMillisecond);
#endif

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
  const double read = reporter.time("BM_ReadPageCall");
  const double message = reporter.time("BM_PageMessage");
  const double engine = reporter.time("BM_EngineMessage");
  if (bare > 0 && read > 0 && message > 0) {
    // The native side: from the engine's string where the GTK shell exists, else from the bytes.
    const double native = engine > 0 ? engine : message;
    std::printf(
        "summary: %zu-byte call, bare parse %.1f ms; call read %.1f ms (%.3f); message through "
        "the core %.1f ms (%.3f); from the engine's string %.1f ms (%.3f); native side ratio "
        "%.3f (goal <= 1.20)\n",
        call_text().size(), bare, read, read / bare, message, message / bare, engine,
        engine > 0 ? engine / bare : 0.0, native / bare);
  }
  return 0;
}
