// The monitors, the pointer, the user's directories and the theme as Windows reports them. The
// program is per-monitor DPI aware: every coordinate here is a physical pixel.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <optional>

#include "areas/area_host.hpp"

namespace shell::win32 {

std::unique_ptr<areas::Desktop> make_desktop();

// index names a monitor whose device name the system does not report.
std::optional<areas::Monitor> monitor_of(HMONITOR monitor, int index);
// The index of monitor in the system's enumeration; 0 when it is not found.
int monitor_index(HMONITOR monitor);
// The scale of a monitor or window: its DPI over 96.
double monitor_scale(HMONITOR monitor);
double window_scale(HWND window);
// The user's choice of dark colours for applications (Settings > Personalization > Colors).
bool system_prefers_dark();

}  // namespace shell::win32
