// A notification-area icon (Shell_NotifyIconW, version 4) with a context menu. The icon is
// added again when Explorer restarts (TaskbarCreated).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::win32 {

struct NotifyMenuItem {
  std::string id;
  std::wstring text;
  bool enabled = true;
};

class NotifyIcon {
 public:
  // The message the shell sends for events on the icon.
  static constexpr UINT kCallbackMessage = WM_APP + 0x31;
  // The class of the hidden window that receives them.
  static constexpr const wchar_t* kWindowClass = L"KeelNotifyIcon";

  // rgba: width * height pixels, 4 bytes each. on_item runs on this thread with the chosen
  // item's id.
  static Result<std::unique_ptr<NotifyIcon>> create(
      const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::wstring tooltip,
      std::vector<NotifyMenuItem> items, std::function<void(const std::string&)> on_item);
  NotifyIcon(const NotifyIcon&) = delete;
  NotifyIcon& operator=(const NotifyIcon&) = delete;
  ~NotifyIcon();

  HWND window() const { return window_; }

 private:
  NotifyIcon() = default;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  bool add();
  void show_menu(int x, int y);

  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<NotifyMenuItem> items_;
  std::function<void(const std::string&)> on_item_;
  UINT taskbar_created_ = 0;
};

// An icon handle from RGBA pixels (with their alpha), or nullptr.
HICON icon_from_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

}  // namespace shell::win32
