// GDK's logical pixels as the shell's physical ones, and GDK monitors as the shell's.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "areas/area_host.hpp"

namespace shell::gtk {

inline std::int32_t scaled(int logical, int scale) {
  return static_cast<std::int32_t>(logical) * scale;
}

inline areas::PixelSize scaled_size(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(0, width) * scale),
          static_cast<std::uint32_t>(std::max(0, height) * scale)};
}

// index names a monitor whose model the display does not report.
inline areas::Monitor monitor_of(GdkMonitor* monitor, int index) {
  areas::Monitor m;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr && *model != '\0' ? model : "monitor-" + std::to_string(index);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  m.position = {scaled(area.x, scale), scaled(area.y, scale)};
  m.size = scaled_size(area.width, area.height, scale);
  gdk_monitor_get_workarea(monitor, &area);
  m.work_position = {scaled(area.x, scale), scaled(area.y, scale)};
  m.work_size = scaled_size(area.width, area.height, scale);
  m.scale_factor = scale;
  return m;
}

}  // namespace shell::gtk
