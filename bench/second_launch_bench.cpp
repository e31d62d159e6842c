// What a second launch costs. In this process: the hand-over of SingleInstance::acquire against
// a bare connect + send + close of the same message to the same socket. As processes: a second
// launch of the fixture and of the product against starting /bin/true. Prints p50 and p99 and the
// ratios to the baselines, each pair measured in alternating blocks of the same run.
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "../tests/e2e/session_env.hpp"
#include "single_instance_transport.hpp"

namespace {

using namespace e2e;
using shell::SingleInstance;

// The median and the 99th percentile of one sample set, in whatever unit the caller measured.
struct Stats {
  double p50, p99;
};

// Takes the vector by value, so sorting leaves the caller's copy alone. The p50 index is size/2,
// and the p99 index is size*99/100 capped at the last element. Example: 2000 samples give v[1000]
// and v[1980].
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Wall time of one call of f, in microseconds.
template <class F>
double micros(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Runs pending default-context work without blocking until none remains. The primary's handler for
// each hand-over then runs between samples, not inside the next timed one.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Divides by the baseline's p50 and p99 separately. A baseline line passes itself as base and so
// prints 1.00x.
void print(const char* what, Stats s, Stats base, const char* unit) {
  std::printf("%-34s p50 %9.1f %s  p99 %9.1f %s   ratio p50 %.2fx  p99 %.2fx\n", what, s.p50, unit,
              s.p99, unit, s.p50 / base.p50, s.p99 / base.p99);
}

// Points XDG_RUNTIME_DIR at a fresh temporary directory, replacing any value for the rest of the
// process.
void in_process() {
  TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  SingleInstance::Role role{};
  // This first acquire must leave the process as primary; otherwise there is nothing to hand over
  // to, and the function returns.
  auto primary = SingleInstance::acquire("org.keel.bench", {"bench"}, "/", role);
  if (!primary.ok() || role != SingleInstance::Role::Primary) {
    std::printf("cannot become primary\n");
    return;
  }
  // Counts the hand-overs the primary's handler received; printed beside the sample count.
  std::atomic<int> served{0};
  (*primary)->attach([&](shell::Handoff) { ++served; });
  const std::vector<std::string> args = {"tarvok", "--flag", "an argument"};
  // Encoded once, with the same arguments and directory that the timed acquire passes, and sent
  // over the same socket path.
  const std::string message = *shell::encode_handoff({args, "/home/user"});
  const std::string path = *SingleInstance::socket_path_for("org.keel.bench");

  std::vector<double> handover, bare;
  // 40 blocks of 50 per side give 2000 samples each. Alternating the blocks spreads any drift over
  // both sides.
  for (int block = 0; block < 40; ++block) {
    for (int i = 0; i < 50; ++i) {
      handover.push_back(micros([&] {
        // A second acquire with the same id while the primary is alive; its result and role are
        // discarded.
        SingleInstance::Role r{};
        (void)SingleInstance::acquire("org.keel.bench", args, "/home/user", r);
      }));
      drain();
    }
    for (int i = 0; i < 50; ++i) {
      bare.push_back(micros([&] {
        // No call's result is checked. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in
        // the benchmark.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        close(fd);
      }));
      drain();
    }
  }
  std::printf("in process, %zu hand-overs each (served %d)\n", handover.size(), served.load());
  Stats base = stats(bare);
  print("baseline: bare connect+send+close", base, base, "us");
  print("SingleInstance::acquire (second)", stats(handover), base, "us");
}

// The build directory is taken as two levels above this executable's resolved path.
void as_processes() {
  const auto build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
  struct Target {
    std::string name, path, title;
  };
  std::vector<Target> targets = {
      {"fixture", (build / "tests/e2e/keel_tray_fixture").string(), "Keel fixture"},
      {"tarvok", (build / "app/tarvok").string(), "Tarvok"}};
  // Both process targets need a desktop session; without one the section prints a note and
  // returns.
  DesktopSession session;
  if (!session.ok()) {
    std::printf("no X server or bus\n");
    return;
  }
  for (const auto& t : targets) {
    // A target whose executable is absent is skipped without a message.
    if (!std::filesystem::exists(t.path)) continue;
    Child primary({t.path}, session.env());
    // Waits up to 30 s for the primary to show a viewable window with the target's title before
    // any launch is timed.
    bool up = wait_until(
        [&] {
          auto ws = windows_of(session.display(), primary.pid(), t.title);
          return !ws.empty() && is_viewable(session.display(), ws[0]);
        },
        30000ms);
    if (!up) {
      std::printf("%s did not start\n", t.name.c_str());
      continue;
    }
    std::vector<double> second, base;
    // 10 blocks of 5 per side give 50 launches each. Each launch is waited on for up to 10 s, and
    // the microseconds are divided by 1000 to give ms.
    for (int block = 0; block < 10; ++block) {
      for (int i = 0; i < 5; ++i) {
        second.push_back(micros([&] {
                           Child c({t.path, "--from-bench"}, session.env());
                           c.wait_for(10000ms);
                         }) /
                         1000);
      }
      for (int i = 0; i < 5; ++i) {
        base.push_back(micros([&] {
                         Child c({"/bin/true"}, session.env());
                         c.wait_for(10000ms);
                       }) /
                       1000);
      }
    }
    std::printf("as processes, %s, %zu launches each\n", t.name.c_str(), second.size());
    Stats b = stats(base);
    print("baseline: /bin/true", b, b, "ms");
    print(("second launch of " + t.name).c_str(), stats(second), b, "ms");
  }
}

}  // namespace

int main() {
  in_process();
  as_processes();
}
