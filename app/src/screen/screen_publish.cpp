#include "src/screen/screen_publish.hpp"

namespace tarvok {

static_assert(kNativePublishUnsupported.size() == 72);

void stop_screen_publish(ScreenState& state) {
  auto monitor = state.shared_monitor->lock_checked();
  monitor->reset();
}

shell::Result<void> start_screen_publish(std::string url, std::string token, ScreenState& state) {
  (void)url;
  (void)token;
  (void)state;
  return shell::make_error(std::string(kNativePublishUnsupported));
}

}  // namespace tarvok
