// Watches the input that reaches Windows: low-level mouse and keyboard hooks on a thread of their
// own with a message loop, as the system requires. Injected clicks and keys never reach the X
// server under Wine, so the hooks are the place to observe them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace wine_test {

struct HookEvent {
  bool keyboard = false;
  WPARAM message = 0;  // WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_KEYDOWN, ...
  DWORD vk = 0;
  DWORD scan = 0;
  DWORD flags = 0;       // LLMHF_* or LLKHF_*
  DWORD mouse_data = 0;  // the wheel delta in the high word
  POINT pt{};
  ULONG_PTR extra = 0;
};

// One recorder at a time per process: the hook procedures reach it through a global.
class HookRecorder {
 public:
  HookRecorder() {
    instance() = this;
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~HookRecorder() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
    instance() = nullptr;
  }
  HookRecorder(const HookRecorder&) = delete;
  HookRecorder& operator=(const HookRecorder&) = delete;

  bool installed() const { return mouse_hook_ != nullptr && keyboard_hook_ != nullptr; }

  // The events seen so far once at least count have arrived, or whatever arrived by the deadline.
  std::vector<HookEvent> wait_for(std::size_t count,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
    return events_;
  }

  // Only the events of one kind (mouse or keyboard).
  std::vector<HookEvent> wait_for_kind(
      bool keyboard, std::size_t count,
      std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return of_kind(keyboard).size() >= count; });
    return of_kind(keyboard);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  static HookRecorder*& instance() {
    static HookRecorder* current = nullptr;
    return current;
  }

  std::vector<HookEvent> of_kind(bool keyboard) const {
    std::vector<HookEvent> out;
    for (const HookEvent& e : events_)
      if (e.keyboard == keyboard) out.push_back(e);
    return out;
  }

  void record(const HookEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }

  static LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && instance() != nullptr) {
      const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
      HookEvent e;
      e.message = wparam;
      e.flags = m->flags;
      e.mouse_data = m->mouseData;
      e.pt = m->pt;
      e.extra = m->dwExtraInfo;
      instance()->record(e);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && instance() != nullptr) {
      const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      HookEvent e;
      e.keyboard = true;
      e.message = wparam;
      e.vk = k->vkCode;
      e.scan = k->scanCode;
      e.flags = k->flags;
      e.extra = k->dwExtraInfo;
      instance()->record(e);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  void run() {
    MSG msg;
    // Creates the thread's message queue before anyone can post WM_QUIT to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    mouse_hook_ = SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, module, 0);
    keyboard_hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, module, 0);
    {
      std::lock_guard lock(mutex_);
      thread_id_ = GetCurrentThreadId();
      started_ = true;
    }
    changed_.notify_all();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (mouse_hook_ != nullptr) UnhookWindowsHookEx(mouse_hook_);
    if (keyboard_hook_ != nullptr) UnhookWindowsHookEx(keyboard_hook_);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  HHOOK mouse_hook_ = nullptr;
  HHOOK keyboard_hook_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::vector<HookEvent> events_;
};

}  // namespace wine_test
