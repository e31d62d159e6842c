/*
 * Turns console control events into one quit callback with an exit status. The callback lives in
 * Win32QuitSignals and is reached through a process-wide atomic pointer, since the system calls
 * the handler on a thread of its own.
 */
#include <windows.h>

#include <atomic>

#include "quit_signals.hpp"

namespace shell {
namespace {

// Atomic because it is read on the system's handler thread while set and cleared elsewhere.
std::atomic<std::function<void(int)>*> g_on_quit{nullptr};

// Runs on a thread the system starts for it: Ctrl+C, Ctrl+Break, closing the console, logoff.
BOOL WINAPI on_console_event(DWORD event) {
  std::function<void(int)>* on_quit = g_on_quit.load();
  if (on_quit == nullptr) return FALSE;
  (*on_quit)(event == CTRL_C_EVENT ? 130 : 143);
  return TRUE;
}

class Win32QuitSignals final : public QuitSignals {
 public:
  explicit Win32QuitSignals(std::function<void(int)> on_quit) : on_quit_(std::move(on_quit)) {
    // The pointer is set before the handler is registered, so the first event already finds it.
    g_on_quit = &on_quit_;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~Win32QuitSignals() override {
    // Unregistered before the pointer is cleared and before on_quit_ is destroyed.
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_on_quit = nullptr;
  }

 private:
  std::function<void(int)> on_quit_;
};

}  // namespace

std::unique_ptr<QuitSignals> watch_quit_signals(std::function<void(int status)> on_quit) {
  return std::make_unique<Win32QuitSignals>(std::move(on_quit));
}

}  // namespace shell
