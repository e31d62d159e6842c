// The shared asynchronous run time: a small pool of worker threads, started on first use.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace shell {

// A move-only unit of work; it may own a whole call, reply channel included.
class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
  Task(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Runs task on a worker thread. A task that ends by an exception (a violated invariant) ends
// alone: the exception is caught there, and whatever the task owned is released, so a call it
// owned is answered with an error rather than never. Running out of memory ends the process.
void spawn_task(Task task);

}  // namespace shell
