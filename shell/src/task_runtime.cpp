#include "shell/task_runtime.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace shell {
namespace {

// Tasks are short (they answer one call and never wait), so two workers are plenty and keep one
// slow task from holding up the next.
constexpr int kWorkers = 2;

class Pool {
 public:
  Pool() {
    // Detached: the pool is never torn down, so exit() neither joins a worker nor waits for one
    // that is in the middle of a task.
    for (int i = 0; i < kWorkers; ++i) std::thread([this] { work(); }).detach();
  }

  void push(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run(std::move(task));
    }
  }

  // The task and what it owns are released here, also when it ends by an exception: a call it
  // owned is then rejected by its resolver. Running out of memory stays fatal, as on the main
  // thread.
  static void run(Task task) {
    try {
      task();
    } catch (const std::bad_alloc&) {
      std::terminate();
    } catch (...) {
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
};

Pool& pool() {
  // Leaked on purpose: a static with a destructor would run at exit() while workers still use it.
  static Pool* const instance = new Pool();
  return *instance;
}

}  // namespace

void spawn_task(Task task) {
  if (task) pool().push(std::move(task));
}

}  // namespace shell
