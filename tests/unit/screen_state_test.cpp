// ScreenState: the shared rectangle, the broken mark of its lock, and its use from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "os/fake.hpp"
#include "src/commands/inject_input.hpp"
#include "src/commands/shared_monitor.hpp"
#include "src/screen/screen_publish.hpp"
#include "src/screen/screen_state.hpp"

namespace {

using namespace tarvok;

// Takes the lock, copies the optional out, and releases the lock at the end of the full
// expression, so callers never keep holding it.
std::optional<SharedMonitor> current(ScreenState& state) {
  return *state.shared_monitor->lock();
}

TEST(ScreenState, SetReplacesStopClearsStartChangesNothing) {
  ScreenState state;
  EXPECT_EQ(current(state), std::nullopt);
  set_shared_monitor(1, 2, 3, 4, state);
  // The second call replaces the first rectangle as a whole, including the negative origin and the
  // fractional size.
  set_shared_monitor(-1920, 0.5, 0, -1080, state);  // stored as given
  EXPECT_EQ(current(state), (SharedMonitor{-1920, 0.5, 0, -1080}));

  // Publishing fails on this platform and leaves the shared rectangle as it was.
  auto started = start_screen_publish("https://example.test/", "token", state);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(),
            "Native screen publish is macOS-only (Windows uses WebView screen share).");
  // 72 is the message's length in bytes, which pins it against any added or dropped character.
  EXPECT_EQ(started.message().size(), 72u);
  EXPECT_EQ(current(state), (SharedMonitor{-1920, 0.5, 0, -1080}));

  stop_screen_publish(state);
  EXPECT_EQ(current(state), std::nullopt);
  // A second stop on an already empty value does nothing and reports no error.
  stop_screen_publish(state);
  EXPECT_EQ(current(state), std::nullopt);
}

TEST(ScreenState, HolderThatFailsBreaksTheLockForEveryLaterHolder) {
  ScreenState state;
  try {
    // lock_checked returns a guard; leaving its scope through an exception marks the lock as
    // broken.
    auto guard = state.shared_monitor->lock_checked();
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.shared_monitor->broken());

  // Once the lock is broken, every later checked lock throws InvariantViolation, and its text
  // names the calling source file: the set path and the stop path each report their own file.
  try {
    set_shared_monitor(1, 2, 3, 4, state);
    FAIL() << "no assertion";
  } catch (const InvariantViolation& e) {
    EXPECT_NE(std::string(e.what()).find("src/commands/shared_monitor.cpp:"), std::string::npos)
        << e.what();
  }
  try {
    stop_screen_publish(state);
    FAIL() << "no assertion";
  } catch (const InvariantViolation& e) {
    EXPECT_NE(std::string(e.what()).find("src/screen/screen_publish.cpp:"), std::string::npos)
        << e.what();
  }
  // The value itself is unchanged; a holder that leaves normally does not break it.
  EXPECT_EQ(current(state), std::nullopt);
  // A fresh state shows that a normal scope exit leaves the mark clear.
  ScreenState fresh;
  { auto guard = fresh.shared_monitor->lock_checked(); }
  EXPECT_FALSE(fresh.shared_monitor->broken());
}

// Writers on several threads while readers map points: every read sees a whole rectangle.
TEST(ScreenState, ConcurrentSetStopAndRead) {
  os::FakeBackend fake;
  fake.set_screen(100, 100, {0, 0, 100, 100});
  os::set_backend(&fake);
  ScreenState state;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};

  std::vector<std::thread> threads;
  // Writer w writes i % 50 + w * 1000 to all four fields, so the two writers never write the same
  // value and any mix of fields is detectable.
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        const double v = (i % 50) + w * 1000;
        set_shared_monitor(v, v, v, v, state);
      }
    });
  }
  // Thread 2 clears the rectangle over and over, so the readers also meet the empty case.
  threads.emplace_back([&] {
    while (!stop.load()) stop_screen_publish(state);
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      auto simulator = InputSimulator::create();
      for (int i = 0; i < 20000; ++i) {
        auto value = current(state);
        if (value &&
            !(value->x == value->y && value->y == value->width && value->width == value->height)) {
          ++torn;
        }
        // Maps into a rectangle {v, v, v, v} or the 100 x 100 display: x == y either way.
        auto point = to_screen_point(state, *simulator, 0.5, 0.5);
        // An empty result from to_screen_point also counts as torn.
        if (!point || point->x != point->y) ++torn;
      }
    });
  }
  // The readers, threads 3 and 4, run a fixed 20000 iterations, so they are joined first; setting
  // stop afterwards ends the writers and the clearer.
  threads[3].join();
  threads[4].join();
  stop = true;
  for (int i = 0; i < 3; ++i) threads[i].join();
  // Clears the global backend before fake is destroyed at the end of the scope.
  os::set_backend(nullptr);
  EXPECT_EQ(torn.load(), 0);
  // No thread threw while holding the lock, so the lock must not be marked broken.
  EXPECT_FALSE(state.shared_monitor->broken());
}

}  // namespace
