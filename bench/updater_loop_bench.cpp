// The main loop while the page downloads an update: an idle callback's delay (the time from
// queueing it to its run) with the page at rest, against the same while the real page at the
// application's origin downloads a 64 MiB artifact with a progress callback. One frame is 16 ms;
// the download must keep every delay under it. Runs under an X server of its own when $DISPLAY
// is unset.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtk_backend.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support/update_site.hpp"
#include "x11/xvfb_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 64 MiB, 67,108,864 bytes of random data.
constexpr std::size_t kArtifactSize = 64u << 20;
// Each run has a rest phase and then a download phase.
constexpr int kRuns = 3;
// At 2 ms, the 1500 ms rest phase queues about 750 probes.
constexpr auto kProbeEvery = 2ms;
constexpr auto kRestTime = 1500ms;

// Queues an idle callback every few milliseconds and records how long each waited to run.
class IdleProbe {
 public:
  // The timer keeps a pointer to this, so the probe must stay alive while the loop runs it.
  IdleProbe() {
    timer_ = g_timeout_add(static_cast<guint>(kProbeEvery.count()), &IdleProbe::on_timer, this);
  }
  // Removes the timer and every idle callback that has not run yet; removing an idle runs its
  // destroy notify, which deletes its Shot.
  ~IdleProbe() {
    g_source_remove(timer_);
    for (guint id : pending_) g_source_remove(id);
  }
  // One delay per idle callback that ran, in the order they ran.
  std::vector<double> delays_ms;

 private:
  // Owned by its idle source and deleted by that source's destroy notify.
  struct Shot {
    IdleProbe* probe;
    Clock::time_point queued;
    guint id;
  };
  // Stamps the time and queues one idle callback at default idle priority, which runs only after
  // higher-priority work. Its wait therefore shows how long that work holds the loop. The id goes
  // in pending_ so the destructor can remove it, and returning CONTINUE keeps the timer running.
  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<IdleProbe*>(data);
    auto* shot = new Shot{self, Clock::now(), 0};
    shot->id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &IdleProbe::on_idle, shot,
                               [](gpointer d) { delete static_cast<Shot*>(d); });
    self->pending_.push_back(shot->id);
    return G_SOURCE_CONTINUE;
  }
  // Drops its id from pending_ so the destructor won't remove a finished source. Returning REMOVE
  // makes GLib destroy the source, which deletes shot through the destroy notify.
  static gboolean on_idle(gpointer data) {
    auto* shot = static_cast<Shot*>(data);
    auto* self = shot->probe;
    self->delays_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - shot->queued).count());
    std::erase(self->pending_, shot->id);
    return G_SOURCE_REMOVE;
  }
  guint timer_ = 0;
  std::vector<guint> pending_;
};

gboolean keep_ticking(gpointer) {
  return G_SOURCE_CONTINUE;
}

// Runs the main loop as the program does (blocking iterations) until cond holds.
bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  // cond is checked before each iteration and the deadline only between iterations. The 10 ms tick
  // bounds how long one blocking iteration can sleep.
  const auto deadline = Clock::now() + timeout;
  // A tick, so the blocking iteration comes back to look at cond.
  guint wake = g_timeout_add(10, &keep_ticking, nullptr);
  bool met = false;
  while (!(met = cond()) && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return met;
}

// Sorts a copy and takes index p*size, clamped to the last element, so p of 1.0 gives the maximum.
// Example: 750 delays at 0.99 give index 742. An empty set gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Prints the reason and returns 1, which run hands back as the exit status.
int fail(const std::string& why) {
  std::fprintf(stderr, "updater_loop_bench: %s\n", why.c_str());
  return 1;
}

int run() {
  testsupport::TempDir dir("keel-updater-loop-bench");
  std::string artifact(kArtifactSize, '\0');
  randombytes_buf(artifact.data(), artifact.size());
  // A non-empty error string means the update site could not be set up.
  const testsupport::UpdateSite site(dir.path(), artifact);
  if (!site.error().empty()) return fail(site.error());
  auto app = site.build_app("com.tarvok.desktop.updater-loop-bench", [program = dir / "unused"] {
    return shell::make_executable_replacer(program);
  });
  if (!app) return fail(app.message());
  // A window that is not ready within 60 s fails the run.
  if (!run_until([&] { return (*app)->ready(); }, 60s)) return fail("the window never came up");
  WebKitWebView* view = shell::gtk::web_view(**app, "main");
  if (view == nullptr) return fail("no web view");
  {
    // Starts a probe script when none is running or the last one has finished without "true". The
    // loop keeps polling until the updater object is visible to the page, or 60 s pass.
    std::shared_ptr<testsupport::ScriptResult> ready;
    const bool up = run_until(
        [&] {
          if (ready && ready->done && ready->text == "true") return true;
          if (!ready || ready->done) {
            ready = testsupport::start_script(
                view, "return String(!!(window.__KEEL__ && __KEEL__.updater));");
          }
          return false;
        },
        60s);
    if (!up) return fail("the page API never came up");
  }

  // Returns "events N" after a download with N progress callbacks, or "no update" when check finds
  // none.
  const std::string download = R"JS(
let events = 0;
const update = await window.__KEEL__.updater.check();
if (!update) return "no update";
await update.download(() => { ++events; });
await update.close();
return "events " + events;)JS";

  std::printf("idle-callback delay, ms          p50      p99      max   probes\n");
  auto line = [](const char* what, const std::vector<double>& d) {
    std::printf("%-28s %8.2f %8.2f %8.2f %8zu\n", what, percentile(d, 0.5), percentile(d, 0.99),
                percentile(d, 1.0), d.size());
  };
  double worst_ratio = 0, worst_max = 0;
  // Each probe lives only in its own block, so rest samples never overlap the download and the
  // reverse.
  for (int r = 0; r < kRuns; ++r) {
    std::vector<double> rest, busy;
    {
      IdleProbe probe;
      const auto until = Clock::now() + kRestTime;
      // The timeout is longer than the rest time, so the wait ends on the condition.
      run_until([&] { return Clock::now() >= until; }, kRestTime + 1s);
      rest = probe.delays_ms;
    }
    std::string outcome;
    {
      IdleProbe probe;
      auto eval = testsupport::start_script(view, download);
      if (!run_until([&] { return eval->done; }, 180s)) return fail("the download never ended");
      outcome = eval->text;
      busy = probe.delays_ms;
    }
    // rfind from position 0 is a prefix test: anything not starting with "events " counts as a
    // failure.
    if (outcome.rfind("events ", 0) != 0) return fail("the download failed: " + outcome);
    std::printf("run %d (%s)\n", r + 1, outcome.c_str());
    line("  page at rest", rest);
    line("  page downloading", busy);
    // The ratio of the two p99 delays. The rest p99 is floored at 0.001 ms to avoid dividing by
    // zero. Example: 4.0 ms busy against 0.5 ms at rest prints 8.00.
    const double ratio = percentile(busy, 0.99) / std::max(percentile(rest, 0.99), 1e-3);
    std::printf("  p99 ratio downloading / at rest: %.2f\n", ratio);
    worst_ratio = std::max(worst_ratio, ratio);
    // The longest delay across all download phases, printed in the last line beside the 16 ms
    // frame.
    worst_max = std::max(worst_max, percentile(busy, 1.0));
  }
  std::printf("worst p99 ratio %.2f; longest delay while downloading %.2f ms (one frame: 16 ms)\n",
              worst_ratio, worst_max);
  return 0;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::unique_ptr<x11test::XvfbServer> xvfb;
  // With no DISPLAY, starts a 1280x800 X server of its own and exports its name before run builds
  // any window.
  if (std::getenv("DISPLAY") == nullptr) {
    xvfb = std::make_unique<x11test::XvfbServer>(1280, 800);
    if (!xvfb->running()) return fail(xvfb->error());
    setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  }
  testsupport::TempDir runtime("keel-updater-loop-run");
  // A fresh runtime directory for the duration of the run.
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const int status = run();
  // _Exit skips stdio flushing and all destructors. Output is therefore flushed here, and the X
  // server is stopped by hand before exiting.
  std::fflush(nullptr);
  if (xvfb) xvfb->stop();
  std::_Exit(status);
}
