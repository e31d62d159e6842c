// Builds without a display backend: no monitors, no screen, no input is inserted.
#include "os/os.hpp"

namespace os {
namespace {
class NoDisplay final : public Backend {
 public:
  BOOL enum_display_monitors(HDC, const RECT*, MONITORENUMPROC, LPARAM) override { return 1; }
  BOOL get_monitor_info(HMONITOR, MONITORINFO*) override { return 0; }
  int get_system_metrics(int) override { return 0; }
  UINT send_input(UINT, const INPUT*, int) override { return 0; }
};
}  // namespace

Backend& platform_backend() {
  static NoDisplay backend;
  return backend;
}
}  // namespace os
