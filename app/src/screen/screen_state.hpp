// The one piece of state that the page's commands share: the rectangle of the shared monitor.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarvok {

// A broken internal invariant. On the main thread it ends the process; in a task it ends the task.
class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws InvariantViolation with the text for an unexpected error value and the place it was met.
[[noreturn]] void fail_invariant(std::string_view error,
                                 std::source_location where = std::source_location::current());

// A mutual-exclusion lock over a value, with a broken mark: a holder that leaves by an exception
// sets it, and every later holder finds it set.
template <class T>
class MarkedLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // The mark as it was found when the lock was taken.
    bool broken() const { return owner_->broken_; }

   private:
    friend class MarkedLock;
    explicit Guard(MarkedLock& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    MarkedLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  MarkedLock() = default;
  explicit MarkedLock(T value) : value_(std::move(value)) {}

  // Takes the lock whatever the mark says.
  Guard lock() { return Guard(*this); }

  // Takes the lock; a set mark is a violated invariant, reported at the caller's place.
  Guard lock_checked(std::source_location where = std::source_location::current()) {
    Guard guard(*this);
    if (guard.broken()) fail_invariant("the lock was broken by an earlier failure", where);
    return guard;
  }

  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

struct SharedMonitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const SharedMonitor&) const = default;
};

struct ScreenState {
  // Shared by reference counting: the shell's registry and any command running with it.
  std::shared_ptr<MarkedLock<std::optional<SharedMonitor>>> shared_monitor =
      std::make_shared<MarkedLock<std::optional<SharedMonitor>>>();
};

}  // namespace tarvok
