#include "desktop.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "monitor_geometry.hpp"
#include "own_process.hpp"

namespace shell::gtk {
namespace {

using areas::Monitor;
using areas::PixelPoint;

std::optional<std::string> env(const char* name) {
  const char* value = g_getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class GtkDesktop final : public areas::Desktop {
 public:
  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_of(gdk_display_get_monitor(display, i), i));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (primary == nullptr || m == primary) return monitor_of(m, i);
    }
    return std::nullopt;
  }

  PixelPoint cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {scaled(x, scale), scaled(y, scale)};
  }

  areas::SystemDirectories directories() const override {
    areas::SystemDirectories d;
    d.home = g_get_home_dir();
    d.config = g_get_user_config_dir();
    d.data = g_get_user_data_dir();
    d.local_data = d.data;
    d.cache = g_get_user_cache_dir();
    d.temp = g_get_tmp_dir();
    if (auto runtime = env("XDG_RUNTIME_DIR")) d.runtime = runtime;
    d.font = *d.data + "/fonts";
    d.executable = env("XDG_BIN_HOME").value_or(*d.home + "/.local/bin");
    const std::string exe = own_executable();
    d.resource = exe.substr(0, exe.rfind('/'));
    const std::pair<const char*, GUserDirectory> user[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},  {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [name, which] : user) {
      if (const char* dir = g_get_user_special_dir(which)) d.user[name] = dir;
    }
    return d;
  }
};

}  // namespace

std::unique_ptr<areas::Desktop> make_desktop() {
  return std::make_unique<GtkDesktop>();
}

}  // namespace shell::gtk
