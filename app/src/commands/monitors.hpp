// list_monitors: the display monitors in the system's order, for the page to choose from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/os.hpp"

namespace tarvok {

// One monitor as the enumeration collects it.
struct MonitorBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
  bool operator==(const MonitorBounds&) const = default;
};

// One monitor of the answer.
struct MonitorInfo {
  std::uint64_t index = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// The per-monitor callback; data points to a std::vector<MonitorBounds>. Always continues.
os::BOOL collect_monitor_rect(os::HMONITOR monitor, os::HDC dc, os::RECT* rect, os::LPARAM data);

// Numbers the collected monitors from 0 in collection order.
std::vector<MonitorInfo> to_monitor_list(std::vector<MonitorBounds>&& bounds);

// Appends the compact JSON object of one monitor, members in the order index, x, y, width,
// height, isPrimary.
void write_monitor_info(const MonitorInfo& info, std::string& out);
// Appends the last member, isPrimary, to the object being written.
void write_is_primary(bool primary, std::string& out);

std::vector<MonitorInfo> list_monitors();

// The answer: a compact JSON array of the monitors.
std::string monitor_list_json(const std::vector<MonitorInfo>& monitors);

}  // namespace tarvok
