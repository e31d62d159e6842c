// The native path of one remote event: reading the InputEvent, and a whole inject_input dispatch
// down to the INPUT records, each beside a no-op baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../tests/support/headless_app.hpp"
#include "os/fake.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "shell/state.hpp"
#include "src/commands/input_event.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_state.hpp"

namespace {

using shell::Json;

// Baseline: the loop and an opaque value, nothing else.
void BM_Noop(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Noop);

void BM_ReadInputEventObject(benchmark::State& state) {
  const Json event = Json::parse(R"({"kind":"click","x":0.5,"y":0.25,"button":"left"})");
  for (auto _ : state) {
    auto e = tarvok::read_input_event(event);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_ReadInputEventObject);

void BM_ReadInputEventSequence(benchmark::State& state) {
  const Json event = Json::parse(R"(["click",0.5,0.25,"left"])");
  for (auto _ : state) {
    auto e = tarvok::read_input_event(event);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_ReadInputEventSequence);

// The fake keeps every batch; clearing it now and then keeps memory flat (its cost is included).
// With dispatch off, the loop only builds the call record and answers it: the baseline of the
// dispatch figures, so that their difference is the app core's own work.
void dispatch_loop(benchmark::State& state, bool parse, bool dispatch = true) {
  os::FakeBackend fake;
  fake.set_screen(1920, 1080, {0, 0, 1920, 1080});
  os::set_backend(&fake);
  testsupport::HeadlessApp app;
  const std::string text = R"({"event":{"kind":"click","x":0.5,"y":0.25,"button":"left"}})";
  const Json args = Json::parse(text);
  std::size_t answers = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    shell::Invoke call;
    call.command = "inject_input";
    call.payload = parse ? Json::parse(text) : args;
    call.app = &app;
    call.resolver = shell::InvokeResolver([&](bool ok, std::string) { answers += ok; });
    if (dispatch) {
      tarvok::dispatch_command(call);
    } else {
      call.resolver.resolve_text("null");
    }
    if ((++n & 4095) == 0) fake.clear_batches();
  }
  os::set_backend(nullptr);
  if (answers != static_cast<std::size_t>(n)) state.SkipWithError("a call failed");
}

void BM_CallRecordOnly(benchmark::State& state) {
  dispatch_loop(state, false, false);
}
BENCHMARK(BM_CallRecordOnly);

void BM_DispatchInjectInput(benchmark::State& state) {
  dispatch_loop(state, false);
}
BENCHMARK(BM_DispatchInjectInput);

// Also parses the argument text, as a call arriving from the page does.
void BM_DispatchInjectInputFromText(benchmark::State& state) {
  dispatch_loop(state, true);
}
BENCHMARK(BM_DispatchInjectInputFromText);

}  // namespace

BENCHMARK_MAIN();
