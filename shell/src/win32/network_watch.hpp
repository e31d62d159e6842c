// Tells the program when the network may be back: the system reports a new unicast address (a
// cable plugged in, a wireless network joined, a lease renewed).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/task_runtime.hpp"

namespace shell::win32 {

class NetworkWatch {
 public:
  // post: runs a task on the main thread, from any thread. back: runs there, once for a burst
  // of reports.
  NetworkWatch(std::function<void(Task)> post, std::function<void()> back);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Whether the system took the registration.
  bool watching() const { return handle_ != nullptr; }
  // What the system's notification thread reports (a MIB_NOTIFICATION_TYPE); public for the
  // tests.
  void address_changed(int type);

 private:
  std::function<void(Task)> post_;
  std::function<void()> back_;
  // Set while a report waits for the main thread: a burst of them becomes one.
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  void* handle_ = nullptr;
};

}  // namespace shell::win32
