#include "areas/platform_only.hpp"

#include <array>

namespace shell::areas {
namespace {

struct OtherPlatformKey {
  std::string_view key;
  bool linux_has_it;
  bool windows_has_it;
};

constexpr std::array<OtherPlatformKey, 7> kKeys = {{
    // Template icons: monochrome menu-bar icons that the system recolours.
    {"plugin:tray|set_icon_as_template", false, false},
    {"plugin:tray|set_icon_with_as_template", false, false},
    // The application-wide Help and Window menus of one desktop.
    {"plugin:menu|set_as_help_menu_for_nsapp", false, false},
    {"plugin:menu|set_as_windows_menu_for_nsapp", false, false},
    // Identifiers of mobile activities and scenes.
    {"plugin:window|activity_name", false, false},
    {"plugin:window|scene_identifier", false, false},
    // Where a tray icon's picture is written for the desktop's tray host to read.
    {"plugin:tray|set_temp_dir_path", true, false},
}};

}  // namespace

std::optional<std::string> unsupported_on(std::string_view key, Platform platform) {
  for (const OtherPlatformKey& k : kKeys) {
    if (k.key != key) continue;
    const bool has_it = platform == Platform::Linux ? k.linux_has_it : k.windows_has_it;
    if (has_it) return std::nullopt;
    return std::string(key) + " is not supported on this platform";
  }
  return std::nullopt;
}

}  // namespace shell::areas
