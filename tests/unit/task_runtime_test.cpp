// Tasks run on worker threads; a task that ends by an exception still has its call answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/task_runtime.hpp"

namespace {

// Gathers every answer that the resolvers give, in the order they arrive. The test thread then
// waits on them and reads them under the same mutex that the callback locks.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, std::string>> answers;

  shell::InvokeResolver resolver() {
    // The callback may run on any worker thread. It appends under the mutex and then notifies, so
    // a waiter wakes only after the new entry can be seen.
    return shell::InvokeResolver([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      answers.emplace_back(ok, std::move(text));
      cv.notify_all();
    });
  }
  // Returns false if fewer than n answers arrive within ten seconds, so a task that never answers
  // fails the test instead of hanging it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() >= n; });
  }
};

TEST(TaskRuntime, FailedTaskEndsAloneAndItsCallIsRejected) {
  Inbox inbox;
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;

  // The resolver is captured but never resolved, so the only answer this call can get is the one
  // given after the throw ends the task.
  shell::spawn_task([r = inbox.resolver()]() mutable {
    (void)r;
    throw std::logic_error("violated invariant");
  });
  ASSERT_TRUE(inbox.wait_for(1));

  // The pool survives: later tasks still run, off the caller's thread.
  for (int i = 0; i < 8; ++i) {
    shell::spawn_task([r = inbox.resolver(), &worker, i]() mutable {
      if (i == 0) worker = std::this_thread::get_id();
      r.resolve_text(std::to_string(i));
    });
  }
  ASSERT_TRUE(inbox.wait_for(9));
  std::lock_guard lock(inbox.mutex);
  // answers[0] is the rejection because wait_for(1) returned before any of the eight later tasks
  // was spawned.
  EXPECT_EQ(inbox.answers[0],
            (std::pair<bool, std::string>{false, R"("command ended without an answer")"}));
  for (std::size_t i = 1; i < inbox.answers.size(); ++i) EXPECT_TRUE(inbox.answers[i].first);
  EXPECT_NE(worker, caller);
}

TEST(TaskRuntimeDeathTest, RunningOutOfMemoryInATaskEndsTheProcess) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary,
  // not in a fork of a process that already has worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        shell::spawn_task([] { throw std::bad_alloc(); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "");
}

}  // namespace
