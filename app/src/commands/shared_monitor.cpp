#include "src/commands/shared_monitor.hpp"

namespace tarvok {

void set_shared_monitor(double x, double y, double width, double height, ScreenState& state) {
  auto monitor = state.shared_monitor->lock_checked();
  *monitor = SharedMonitor{x, y, width, height};
}

}  // namespace tarvok
