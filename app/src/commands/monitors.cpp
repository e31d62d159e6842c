#include "src/commands/monitors.hpp"

namespace tarvok {
namespace {

// right - left as the 32-bit subtraction of the monitor rectangle, wrapping instead of trapping.
std::int32_t span(os::LONG from, os::LONG to) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                   static_cast<std::uint32_t>(from));
}

}  // namespace

os::BOOL collect_monitor_rect(os::HMONITOR monitor, os::HDC, os::RECT*, os::LPARAM data) {
  auto& collected = *reinterpret_cast<std::vector<MonitorBounds>*>(data);
  os::MONITORINFO info{};
  info.cbSize = sizeof(os::MONITORINFO);
  if (os::get_monitor_info(monitor, &info) != 0) {
    const os::RECT& r = info.rcMonitor;
    collected.push_back(MonitorBounds{r.left, r.top, span(r.left, r.right), span(r.top, r.bottom),
                                      (info.dwFlags & os::k::kMonitorInfoPrimary) != 0});
  }
  return 1;
}

std::vector<MonitorInfo> to_monitor_list(std::vector<MonitorBounds>&& bounds) {
  std::vector<MonitorInfo> list;
  list.reserve(bounds.size());
  std::uint64_t index = 0;
  for (const MonitorBounds& b : bounds) {
    list.push_back(MonitorInfo{index++, b.left, b.top, b.width, b.height, b.primary});
  }
  bounds.clear();
  bounds.shrink_to_fit();
  return list;
}

void write_is_primary(bool primary, std::string& out) {
  out += primary ? "\"isPrimary\":true" : "\"isPrimary\":false";
}

void write_monitor_info(const MonitorInfo& info, std::string& out) {
  out += "{\"index\":";
  out += std::to_string(info.index);
  out += ",\"x\":";
  out += std::to_string(info.x);
  out += ",\"y\":";
  out += std::to_string(info.y);
  out += ",\"width\":";
  out += std::to_string(info.width);
  out += ",\"height\":";
  out += std::to_string(info.height);
  out += ',';
  write_is_primary(info.is_primary, out);
  out += '}';
}

std::vector<MonitorInfo> list_monitors() {
  std::vector<MonitorBounds> collected;
  // Its own result is not needed: a failed enumeration leaves what was collected so far.
  (void)os::enum_display_monitors(nullptr, nullptr, &collect_monitor_rect,
                                  reinterpret_cast<os::LPARAM>(&collected));
  return to_monitor_list(std::move(collected));
}

std::string monitor_list_json(const std::vector<MonitorInfo>& monitors) {
  std::string out = "[";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (i != 0) out += ',';
    write_monitor_info(monitors[i], out);
  }
  out += ']';
  return out;
}

}  // namespace tarvok
