// The Windows backend: monitors, metrics and input go straight to user32. os:: records have the
// exact layout of the Win32 ones (checked below), so they pass through without translation.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>

#include "os/os.hpp"

namespace {

static_assert(sizeof(::INPUT) == 40);
static_assert(sizeof(::MONITORINFO) == 40);

static_assert(sizeof(os::RECT) == sizeof(::RECT));
static_assert(offsetof(os::RECT, left) == offsetof(::RECT, left));
static_assert(offsetof(os::RECT, top) == offsetof(::RECT, top));
static_assert(offsetof(os::RECT, right) == offsetof(::RECT, right));
static_assert(offsetof(os::RECT, bottom) == offsetof(::RECT, bottom));

static_assert(sizeof(os::MONITORINFO) == sizeof(::MONITORINFO));
static_assert(offsetof(os::MONITORINFO, cbSize) == offsetof(::MONITORINFO, cbSize));
static_assert(offsetof(os::MONITORINFO, rcMonitor) == offsetof(::MONITORINFO, rcMonitor));
static_assert(offsetof(os::MONITORINFO, rcWork) == offsetof(::MONITORINFO, rcWork));
static_assert(offsetof(os::MONITORINFO, dwFlags) == offsetof(::MONITORINFO, dwFlags));

static_assert(sizeof(os::MOUSEINPUT) == sizeof(::MOUSEINPUT));
static_assert(offsetof(os::MOUSEINPUT, dx) == offsetof(::MOUSEINPUT, dx));
static_assert(offsetof(os::MOUSEINPUT, dy) == offsetof(::MOUSEINPUT, dy));
static_assert(offsetof(os::MOUSEINPUT, mouseData) == offsetof(::MOUSEINPUT, mouseData));
static_assert(offsetof(os::MOUSEINPUT, dwFlags) == offsetof(::MOUSEINPUT, dwFlags));
static_assert(offsetof(os::MOUSEINPUT, time) == offsetof(::MOUSEINPUT, time));
static_assert(offsetof(os::MOUSEINPUT, dwExtraInfo) == offsetof(::MOUSEINPUT, dwExtraInfo));

static_assert(sizeof(os::KEYBDINPUT) == sizeof(::KEYBDINPUT));
static_assert(offsetof(os::KEYBDINPUT, wVk) == offsetof(::KEYBDINPUT, wVk));
static_assert(offsetof(os::KEYBDINPUT, wScan) == offsetof(::KEYBDINPUT, wScan));
static_assert(offsetof(os::KEYBDINPUT, dwFlags) == offsetof(::KEYBDINPUT, dwFlags));
static_assert(offsetof(os::KEYBDINPUT, time) == offsetof(::KEYBDINPUT, time));
static_assert(offsetof(os::KEYBDINPUT, dwExtraInfo) == offsetof(::KEYBDINPUT, dwExtraInfo));

static_assert(sizeof(os::INPUT) == sizeof(::INPUT));
static_assert(offsetof(os::INPUT, type) == offsetof(::INPUT, type));
static_assert(offsetof(os::INPUT, mi) == offsetof(::INPUT, mi));
static_assert(offsetof(os::INPUT, ki) == offsetof(::INPUT, ki));
static_assert(offsetof(os::INPUT, hi) == offsetof(::INPUT, hi));

static_assert(os::k::kMonitorInfoPrimary == MONITORINFOF_PRIMARY);
static_assert(os::k::kInputMouse == INPUT_MOUSE);
static_assert(os::k::kInputKeyboard == INPUT_KEYBOARD);
static_assert(os::k::kMouseMove == MOUSEEVENTF_MOVE);
static_assert(os::k::kMouseLeftDown == MOUSEEVENTF_LEFTDOWN);
static_assert(os::k::kMouseLeftUp == MOUSEEVENTF_LEFTUP);
static_assert(os::k::kMouseRightDown == MOUSEEVENTF_RIGHTDOWN);
static_assert(os::k::kMouseRightUp == MOUSEEVENTF_RIGHTUP);
static_assert(os::k::kMouseMiddleDown == MOUSEEVENTF_MIDDLEDOWN);
static_assert(os::k::kMouseMiddleUp == MOUSEEVENTF_MIDDLEUP);
static_assert(os::k::kMouseWheel == MOUSEEVENTF_WHEEL);
static_assert(os::k::kMouseVirtualDesk == MOUSEEVENTF_VIRTUALDESK);
static_assert(os::k::kMouseAbsolute == MOUSEEVENTF_ABSOLUTE);
static_assert(os::k::kKeyExtended == KEYEVENTF_EXTENDEDKEY);
static_assert(os::k::kKeyUp == KEYEVENTF_KEYUP);
static_assert(os::k::kKeyScanCode == KEYEVENTF_SCANCODE);
static_assert(os::k::kVkHangul == VK_HANGUL);
static_assert(os::k::kSmCxScreen == SM_CXSCREEN);
static_assert(os::k::kSmCyScreen == SM_CYSCREEN);
static_assert(os::k::kSmXVirtualScreen == SM_XVIRTUALSCREEN);
static_assert(os::k::kSmYVirtualScreen == SM_YVIRTUALSCREEN);
static_assert(os::k::kSmCxVirtualScreen == SM_CXVIRTUALSCREEN);
static_assert(os::k::kSmCyVirtualScreen == SM_CYVIRTUALSCREEN);

// The caller's callback has the os:: signature; a trampoline with the system's calling convention
// carries it through EnumDisplayMonitors instead of casting one function type to another.
struct EnumCall {
  os::MONITORENUMPROC proc;
  os::LPARAM data;
};

BOOL CALLBACK enum_trampoline(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data) {
  const auto* call = reinterpret_cast<const EnumCall*>(data);
  return call->proc(static_cast<os::HMONITOR>(monitor), static_cast<os::HDC>(dc),
                    reinterpret_cast<os::RECT*>(rect), call->data);
}

class Win32Backend final : public os::Backend {
 public:
  os::BOOL enum_display_monitors(os::HDC dc, const os::RECT* clip, os::MONITORENUMPROC proc,
                                 os::LPARAM data) override {
    EnumCall call{proc, data};
    return EnumDisplayMonitors(static_cast<HDC>(dc), reinterpret_cast<const ::RECT*>(clip),
                               enum_trampoline, reinterpret_cast<LPARAM>(&call));
  }

  os::BOOL get_monitor_info(os::HMONITOR monitor, os::MONITORINFO* info) override {
    return GetMonitorInfoW(static_cast<HMONITOR>(monitor), reinterpret_cast<::MONITORINFO*>(info));
  }

  int get_system_metrics(int index) override { return GetSystemMetrics(index); }

  os::UINT send_input(os::UINT count, const os::INPUT* inputs, int cb_size) override {
    // SendInput does not write to the records; its parameter is merely not const-qualified.
    return SendInput(count, reinterpret_cast<::INPUT*>(const_cast<os::INPUT*>(inputs)), cb_size);
  }
};

}  // namespace

namespace os {

Backend& platform_backend() {
  static Win32Backend backend;
  return backend;
}

}  // namespace os
