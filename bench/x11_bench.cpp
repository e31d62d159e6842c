// The X11 backend's send_input beside baselines measured in the same run: a call to a backend
// that does nothing, one bare X round trip (XSync), and the same XTest requests plus XSync
// written directly against Xlib on another connection (the least one move or click can cost).
// A whole inject_input click through the application's dispatcher is compared with the raw
// move + press + release + one XSync; the summary line prints the difference.
// Runs on its own Xvfb so that the clicks never land on a real desktop. Pin it to one CPU
// (taskset -c 3 ...; Xvfb inherits it) for stable round trips.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <X11/extensions/XTest.h>

#include "../tests/support/headless_app.hpp"
#include "../tests/x11/xvfb_fixture.hpp"
#include "os/x11.hpp"

namespace {

namespace k = os::k;

class NoopBackend final : public os::Backend {
 public:
  os::BOOL enum_display_monitors(os::HDC, const os::RECT*, os::MONITORENUMPROC,
                                 os::LPARAM) override {
    return 1;
  }
  os::BOOL get_monitor_info(os::HMONITOR, os::MONITORINFO*) override { return 0; }
  // One 1920 x 1080 monitor, so that a dispatched click reaches send_input.
  int get_system_metrics(int index) override {
    switch (index) {
      case k::kSmCxScreen:
      case k::kSmCxVirtualScreen:
        return 1920;
      case k::kSmCyScreen:
      case k::kSmCyVirtualScreen:
        return 1080;
      default:
        return 0;
    }
  }
  os::UINT send_input(os::UINT count, const os::INPUT*, int) override { return count; }
};

os::Backend* g_x11 = nullptr;
Display* g_display = nullptr;

os::INPUT mouse(os::DWORD flags, os::LONG dx = 0, os::LONG dy = 0) {
  os::INPUT in{};
  in.type = k::kInputMouse;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.dwFlags = flags;
  in.mi.dwExtraInfo = 100;
  return in;
}

const os::INPUT kMove[1] = {
    mouse(k::kMouseMove | k::kMouseAbsolute | k::kMouseVirtualDesk, 32768, 32768)};
const os::INPUT kClick[2] = {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)};

// Through os::send_input, as the application calls it.
void BM_NoopBackendMove(benchmark::State& state) {
  NoopBackend noop;
  os::set_backend(&noop);
  for (auto _ : state) {
    benchmark::DoNotOptimize(os::send_input(1, kMove, sizeof(os::INPUT)));
  }
  os::set_backend(nullptr);
}
BENCHMARK(BM_NoopBackendMove);

void BM_XSyncRoundTrip(benchmark::State& state) {
  for (auto _ : state) XSync(g_display, False);
}
BENCHMARK(BM_XSyncRoundTrip);

// Root (2240, 540) is where the backend's move lands: the centre of the virtual desktop.
void BM_RawXTestMove(benchmark::State& state) {
  for (auto _ : state) {
    XTestFakeMotionEvent(g_display, 0, 2240, 540, CurrentTime);
    XSync(g_display, False);
  }
}
BENCHMARK(BM_RawXTestMove);

void BM_RawXTestClick(benchmark::State& state) {
  for (auto _ : state) {
    XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
    XSync(g_display, False);
  }
}
BENCHMARK(BM_RawXTestClick);

void BM_X11SendMove(benchmark::State& state) {
  for (auto _ : state) {
    if (g_x11->send_input(1, kMove, sizeof(os::INPUT)) != 1) state.SkipWithError("not inserted");
  }
}
BENCHMARK(BM_X11SendMove);

void BM_X11SendClick(benchmark::State& state) {
  for (auto _ : state) {
    if (g_x11->send_input(2, kClick, sizeof(os::INPUT)) != 2) state.SkipWithError("not inserted");
  }
}
BENCHMARK(BM_X11SendClick);

// The requests of a whole click at the centre of the virtual desktop, one round trip.
void BM_RawXTestMoveClick(benchmark::State& state) {
  for (auto _ : state) {
    XTestFakeMotionEvent(g_display, 0, 2240, 540, CurrentTime);
    XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
    XSync(g_display, False);
  }
}
BENCHMARK(BM_RawXTestMoveClick);

// The backend's part of a whole click: the move and the click of one event, without the app.
void BM_X11BatchedClick(benchmark::State& state) {
  os::set_backend(g_x11);
  for (auto _ : state) {
    os::InputBatch batch;
    (void)g_x11->send_input(1, kMove, sizeof(os::INPUT));
    if (g_x11->send_input(2, kClick, sizeof(os::INPUT)) != 2) state.SkipWithError("not inserted");
  }
  os::set_backend(nullptr);
}
BENCHMARK(BM_X11BatchedClick);

// The same click as a page asks for it: inject_input through the dispatcher, with no shared
// monitor, so the point is placed on the primary display.
void dispatch_clicks(benchmark::State& state, os::Backend* backend) {
  os::set_backend(backend);
  testsupport::HeadlessApp app;
  const shell::Json args = {
      {"event", {{"kind", "click"}, {"x", 0.5}, {"y", 0.5}, {"button", "left"}}}};
  for (auto _ : state) {
    const testsupport::Answer answer = testsupport::call_sync(app, "inject_input", args);
    if (!answer.ok) state.SkipWithError(answer.text.c_str());
  }
  os::set_backend(nullptr);
}

void BM_DispatchedClick(benchmark::State& state) {
  dispatch_clicks(state, g_x11);
}
BENCHMARK(BM_DispatchedClick);

// The dispatcher's own share of a click: the same call on a backend that does nothing.
void BM_DispatchedClickNoop(benchmark::State& state) {
  NoopBackend noop;
  dispatch_clicks(state, &noop);
}
BENCHMARK(BM_DispatchedClickNoop);

// Keeps each benchmark's mean time per iteration for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        median_[name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        single_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median over repetitions, or the single run's time.
  double median_ns(const std::string& name) const {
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
  x11test::XvfbServer server;
  if (!server.running()) {
    std::fprintf(stderr, "x11_bench: %s\n", server.error().c_str());
    return 1;
  }
  g_display = XOpenDisplay(server.display_name().c_str());
  if (g_display == nullptr || !x11test::set_monitors(g_display, x11test::kTwoMonitors)) {
    std::fprintf(stderr, "x11_bench: cannot set up %s\n", server.display_name().c_str());
    return 1;
  }
  auto backend = os::make_x11_backend(server.display_name().c_str());
  g_x11 = backend.get();

  // Unless told otherwise: repetitions in random order, so that a busy moment of the machine
  // does not fall on one side only; the summary compares medians.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=10";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string min_time = "--benchmark_min_time=0.1";
  if (argc == 1) args.insert(args.end(), {repetitions.data(), interleave.data(), min_time.data()});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double raw = reporter.median_ns("BM_RawXTestMoveClick");
  const double whole = reporter.median_ns("BM_DispatchedClick");
  if (raw > 0 && whole > 0) {
    std::printf(
        "summary: whole click %.2f us, raw XTest click %.2f us, difference %+.2f us "
        "(goal <= +2.00), ratio %.3f\n",
        whole / 1000, raw / 1000, (whole - raw) / 1000, whole / raw);
  }

  backend.reset();
  XCloseDisplay(g_display);
  return 0;
}
