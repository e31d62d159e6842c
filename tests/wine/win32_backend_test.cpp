// The Win32 backend against Windows itself (Wine on the run's own Xvfb): monitors and metrics
// as the system reports them, and input records that reach the cursor and the low-level hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hook_recorder.hpp"
#include "os/os.hpp"
#include "screen.hpp"

namespace {

using wine_test::HookEvent;
using wine_test::HookRecorder;

os::BOOL collect(os::HMONITOR monitor, os::HDC, os::RECT*, os::LPARAM data) {
  reinterpret_cast<std::vector<os::HMONITOR>*>(data)->push_back(monitor);
  return 1;
}

os::INPUT mouse(os::LONG dx, os::LONG dy, os::DWORD data, os::DWORD flags, os::ULONG_PTR extra) {
  os::INPUT in{};
  in.type = os::k::kInputMouse;
  in.mi = {dx, dy, data, flags, 0, extra};
  return in;
}

os::INPUT key(os::WORD vk, os::WORD scan, os::DWORD flags, os::ULONG_PTR extra) {
  os::INPUT in{};
  in.type = os::k::kInputKeyboard;
  in.ki = {vk, scan, flags, 0, extra};
  return in;
}

TEST(Win32Backend, OneMonitorCoversTheXScreenAndTheMetricsAgree) {
  std::vector<os::HMONITOR> monitors;
  os::enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&monitors));
  // Wine on X shows one monitor whatever the X layout: multi-monitor cases stay with the fake.
  ASSERT_EQ(monitors.size(), 1u);

  os::MONITORINFO info{};
  info.cbSize = sizeof(os::MONITORINFO);
  ASSERT_NE(os::get_monitor_info(monitors[0], &info), 0);
  EXPECT_EQ(info.dwFlags & os::k::kMonitorInfoPrimary, os::k::kMonitorInfoPrimary);
  EXPECT_EQ(info.rcMonitor.left, 0);
  EXPECT_EQ(info.rcMonitor.top, 0);

  const int width = os::get_system_metrics(os::k::kSmCxScreen);
  const int height = os::get_system_metrics(os::k::kSmCyScreen);
  EXPECT_EQ(info.rcMonitor.right, width);
  EXPECT_EQ(info.rcMonitor.bottom, height);
  EXPECT_EQ(os::get_system_metrics(os::k::kSmXVirtualScreen), 0);
  EXPECT_EQ(os::get_system_metrics(os::k::kSmYVirtualScreen), 0);
  EXPECT_EQ(os::get_system_metrics(os::k::kSmCxVirtualScreen), width);
  EXPECT_EQ(os::get_system_metrics(os::k::kSmCyVirtualScreen), height);

  if (auto xvfb = wine_test::xvfb_screen_size()) {
    EXPECT_EQ(width, xvfb->first);
    EXPECT_EQ(height, xvfb->second);
  }
}

TEST(Win32Backend, SizeFieldsPassThroughUnchanged) {
  std::vector<os::HMONITOR> monitors;
  os::enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&monitors));
  ASSERT_FALSE(monitors.empty());
  // The system refuses a record whose size it does not know; a backend that filled cbSize in
  // itself, or passed a size of its own to SendInput, would hide a caller's mistake.
  os::MONITORINFO info{};
  info.cbSize = 0;
  EXPECT_EQ(os::get_monitor_info(monitors[0], &info), 0);

  const os::INPUT wheel = mouse(0, 0, 0, os::k::kMouseWheel, 100);
  EXPECT_EQ(os::send_input(1, &wheel, sizeof(os::INPUT) - 1), 0u);
}

TEST(Win32Backend, AbsoluteMoveReachesTheCursor) {
  const int vx = os::get_system_metrics(os::k::kSmXVirtualScreen);
  const int vy = os::get_system_metrics(os::k::kSmYVirtualScreen);
  const int cx = os::get_system_metrics(os::k::kSmCxVirtualScreen);
  const int cy = os::get_system_metrics(os::k::kSmCyVirtualScreen);
  ASSERT_GT(cx, 1);
  ASSERT_GT(cy, 1);
  const os::DWORD flags = os::k::kMouseMove | os::k::kMouseVirtualDesk | os::k::kMouseAbsolute;

  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {cx / 2, cy / 2}, {vx, vy}, {cx / 3, 2 * cy / 3}, {vx + cx - 1, vy + cy - 1}}) {
    SCOPED_TRACE(testing::Message() << "point " << x << ", " << y);
    const auto dx = static_cast<os::LONG>(std::round((x - vx) * 65535.0 / (cx - 1)));
    const auto dy = static_cast<os::LONG>(std::round((y - vy) * 65535.0 / (cy - 1)));
    const os::INPUT move = mouse(dx, dy, 0, flags, 0);
    ASSERT_EQ(os::send_input(1, &move, sizeof(os::INPUT)), 1u);
    POINT pos{};
    ASSERT_TRUE(GetCursorPos(&pos));
    // Wine scales absolute coordinates back with its own rounding, a pixel off here and there.
    EXPECT_LE(std::abs(pos.x - x), 1);
    EXPECT_LE(std::abs(pos.y - y), 1);
  }
}

TEST(Win32Backend, RecordsArriveAtTheLowLevelHooksAsSent) {
  HookRecorder hooks;
  ASSERT_TRUE(hooks.installed());

  const os::INPUT batch[] = {
      mouse(0, 0, 0, os::k::kMouseRightDown, 100),
      mouse(0, 0, 0, os::k::kMouseRightUp, 100),
      mouse(0, 0, static_cast<os::DWORD>(-240), os::k::kMouseWheel, 100),
      key(0, 0x48, os::k::kKeyScanCode | os::k::kKeyExtended, 100),
      key(0, 0x48, os::k::kKeyScanCode | os::k::kKeyExtended | os::k::kKeyUp, 100),
      // Any extra-info passes through: the backend adds nothing of its own.
      key(os::k::kVkHangul, 0, 0, 7),
      key(os::k::kVkHangul, 0, os::k::kKeyUp, 7),
  };
  ASSERT_EQ(os::send_input(7, batch, sizeof(os::INPUT)), 7u);

  const std::vector<HookEvent> seen = hooks.wait_for(7);
  ASSERT_EQ(seen.size(), 7u);
  for (const HookEvent& e : seen) {
    const DWORD injected = e.keyboard ? LLKHF_INJECTED : LLMHF_INJECTED;
    EXPECT_EQ(e.flags & injected, injected);
  }
  EXPECT_EQ(seen[0].message, WM_RBUTTONDOWN);
  EXPECT_EQ(seen[1].message, WM_RBUTTONUP);
  EXPECT_EQ(seen[2].message, WM_MOUSEWHEEL);
  EXPECT_EQ(static_cast<short>(HIWORD(seen[2].mouse_data)), -240);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].extra, 100u) << i;

  EXPECT_EQ(seen[3].message, WM_KEYDOWN);
  EXPECT_EQ(seen[4].message, WM_KEYUP);
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(seen[i].scan, 0x48u) << i;
    EXPECT_TRUE(seen[i].flags & LLKHF_EXTENDED) << i;
    EXPECT_EQ(seen[i].extra, 100u) << i;
  }
  EXPECT_FALSE(seen[3].flags & LLKHF_UP);
  EXPECT_TRUE(seen[4].flags & LLKHF_UP);

  EXPECT_EQ(seen[5].message, WM_KEYDOWN);
  EXPECT_EQ(seen[6].message, WM_KEYUP);
  for (int i = 5; i < 7; ++i) {
    EXPECT_EQ(seen[i].vk, static_cast<DWORD>(VK_HANGUL)) << i;
    EXPECT_EQ(seen[i].extra, 7u) << i;
  }
}

}  // namespace
