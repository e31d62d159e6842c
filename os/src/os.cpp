#include "os/os.hpp"

#include <atomic>

namespace os {
namespace {
std::atomic<Backend*> g_backend{nullptr};
}  // namespace

void set_backend(Backend* backend) {
  g_backend.store(backend, std::memory_order_release);
}

Backend& current_backend() {
  Backend* b = g_backend.load(std::memory_order_acquire);
  return b != nullptr ? *b : platform_backend();
}

BOOL enum_display_monitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  return current_backend().enum_display_monitors(dc, clip, proc, data);
}
BOOL get_monitor_info(HMONITOR monitor, MONITORINFO* info) {
  return current_backend().get_monitor_info(monitor, info);
}
int get_system_metrics(int index) {
  return current_backend().get_system_metrics(index);
}
UINT send_input(UINT count, const INPUT* inputs, int cb_size) {
  return current_backend().send_input(count, inputs, cb_size);
}

}  // namespace os
