/*
 * Shows a notification-area icon with a right-click menu, driven by a hidden window whose
 * procedure finds its NotifyIcon through the window's user data. create registers the window class
 * once, builds the icon from RGBA pixels, creates the window with a pointer to the object and adds
 * the icon. The shell then sends kCallbackMessage for icon events, and a context-menu event opens
 * the menu and reports the chosen item's id. When the taskbar is recreated the icon is added
 * again.
 */
#include "notify_icon.hpp"

#include <shellapi.h>

#include <cstring>

namespace shell::win32 {
namespace {

// The window carries a single icon, so one fixed id names it in every call.
constexpr UINT kIconId = 1;
// Starts at 1 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when nothing is chosen.
constexpr UINT kFirstCommand = 1;

}  // namespace

HICON icon_from_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  if (rgba == nullptr || width == 0 || height == 0) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // With these masks each pixel is stored as blue, green, red, alpha bytes in memory.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Red and blue are swapped: RGBA byte 0 (red) becomes byte 2 of the DIB pixel.
  for (std::uint32_t i = 0; i < width * height; ++i) {
    out[4 * i + 0] = rgba[4 * i + 2];
    out[4 * i + 1] = rgba[4 * i + 1];
    out[4 * i + 2] = rgba[4 * i + 0];
    out[4 * i + 3] = rgba[4 * i + 3];
  }
  // CreateIconIndirect needs a mask bitmap, but the color bitmap's alpha gives the shape.
  HBITMAP mask = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect copies both bitmaps, so they are deleted here in every case.
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

Result<std::unique_ptr<NotifyIcon>> NotifyIcon::create(
    const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::wstring tooltip,
    std::vector<NotifyMenuItem> items, std::function<void(const std::string&)> on_item) {
  // The static runs once per process; a failed registration is remembered and every later create
  // fails too.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return make_error("tray: the window class cannot be registered");
  // The constructor is private; on each early return below the destructor frees whatever was
  // already made.
  std::unique_ptr<NotifyIcon> icon(new NotifyIcon);
  icon->icon_ = icon_from_rgba(rgba, width, height);
  if (icon->icon_ == nullptr) return make_error("tray: the icon image cannot be used");
  icon->tooltip_ = std::move(tooltip);
  icon->items_ = std::move(items);
  icon->on_item_ = std::move(on_item);
  // Stays 0 if the registration fails; window_proc then ignores it.
  icon->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window: message-only windows do not receive TaskbarCreated.
  icon->window_ = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), icon.get());
  if (icon->window_ == nullptr) return make_error("tray: the icon's window cannot be created");
  if (!icon->add()) return make_error("tray: the notification area refused the icon");
  return icon;
}

NotifyIcon::~NotifyIcon() {
  if (window_ != nullptr) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    // Cleared before DestroyWindow so messages sent during destruction no longer reach this
    // object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (icon_ != nullptr) DestroyIcon(icon_);
}

bool NotifyIcon::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  // data is zeroed, so copying at most one less than the buffer keeps a terminating NUL; longer
  // tooltips are cut.
  wcsncpy(data.szTip, tooltip_.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // Version 4 fixes the callback layout that window_proc decodes.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

void NotifyIcon::show_menu(int x, int y) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (size_t i = 0; i < items_.size(); ++i) {
    UINT flags = MF_STRING | (items_[i].enabled ? MF_ENABLED : MF_GRAYED);
    AppendMenuW(menu, flags, kFirstCommand + i, items_[i].text.c_str());
  }
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // With 3 items the commands are 1 to 3; a chosen 2 selects items_[1], and 0 means dismissed.
  if (chosen >= kFirstCommand && chosen < kFirstCommand + items_.size() && on_item_) {
    // Copied: the handler may end the application and with it this icon.
    const std::string id = items_[chosen - kFirstCommand].id;
    on_item_(id);
  }
}

LRESULT CALLBACK NotifyIcon::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The first message carrying the create parameter; messages before it find no object and get
  // default handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == kCallbackMessage) {
      // Version 4: the event in the low word of lparam, the anchor point in wparam.
      if (LOWORD(lparam) == WM_CONTEXTMENU) {
        // The short casts keep negative coordinates, as on a monitor left of or above the main
        // one.
        self->show_menu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
      }
      return 0;
    }
    // The 0 check keeps a failed registration from matching a message numbered 0.
    if (message == self->taskbar_created_ && self->taskbar_created_ != 0) {
      self->add();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace shell::win32
