/*
 * Adapts one WebViewWindow to areas::AreaWindow. State and geometry are answered from Win32 calls
 * on its HWND and from the window's definition, while show, hide, focus and devtools are forwarded
 * to the window. It holds a reference, so it must not outlive the window. Once the HWND is null,
 * queries return empty, zero or false values, and toggle_maximize returns an error.
 */
#include "area_window_win32.hpp"

#include <algorithm>
#include <vector>

#include "desktop_win32.hpp"

namespace shell::win32 {
namespace {

using areas::Monitor;
using areas::PixelPoint;
using areas::PixelSize;
using areas::WindowFlag;

PixelSize size_of(const RECT& r) {
  // Negative extents are clamped to 0 so that an inverted rectangle cannot wrap to a huge unsigned
  // size.
  return {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
          static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))};
}

class Win32AreaWindow final : public areas::AreaWindow {
 public:
  explicit Win32AreaWindow(WebViewWindow& window) : window_(window) {}

  // The handle is read on each call, so a closed window is seen as null.
  HWND hwnd() const { return window_.hwnd(); }
  // An option of the frame: from its style, or from the definition where there is no frame.
  bool frame_option(LONG_PTR bit, bool defined) const {
    // A window without decorations reports the definition's value, which for Decorated is always
    // false. Otherwise the bit must be set in framed_style.
    if (!window_.definition().decorations) return defined;
    return (window_.framed_style() & bit) == bit;
  }

  std::string title() const override {
    if (hwnd() == nullptr) return {};
    const int n = GetWindowTextLengthW(hwnd());
    // One extra character makes room for the terminator that GetWindowTextW writes; a negative
    // length is clamped to 0.
    std::wstring text(static_cast<std::size_t>(std::max(n, 0)) + 1, L'\0');
    GetWindowTextW(hwnd(), text.data(), static_cast<int>(text.size()));
    return utf8(text.c_str());
  }
  bool dark() const override {
    // An explicit theme in the definition overrides the system setting.
    if (window_.definition().theme) return *window_.definition().theme == Theme::Dark;
    return system_prefers_dark();
  }
  double scale_factor() const override { return window_scale(hwnd()); }
  PixelPoint inner_position() const override {
    POINT p{0, 0};
    // The client origin (0,0) is converted to screen coordinates; a closed window reports (0,0).
    if (hwnd() != nullptr) ClientToScreen(hwnd(), &p);
    return {p.x, p.y};
  }
  PixelPoint outer_position() const override {
    RECT r{};
    if (hwnd() != nullptr) GetWindowRect(hwnd(), &r);
    return {r.left, r.top};
  }
  PixelSize inner_size() const override {
    RECT r{};
    if (hwnd() != nullptr) GetClientRect(hwnd(), &r);
    return size_of(r);
  }
  PixelSize outer_size() const override {
    RECT r{};
    if (hwnd() != nullptr) GetWindowRect(hwnd(), &r);
    return size_of(r);
  }
  bool flag(WindowFlag flag) const override {
    if (hwnd() == nullptr) return false;
    switch (flag) {
      case WindowFlag::Visible:
        return IsWindowVisible(hwnd()) != FALSE;
      case WindowFlag::Focused:
        // True only when this window is the foreground window.
        return GetForegroundWindow() == hwnd();
      case WindowFlag::Maximized:
        return IsZoomed(hwnd()) != FALSE;
      case WindowFlag::Minimized:
        return IsIconic(hwnd()) != FALSE;
      case WindowFlag::Fullscreen:
        return window_.fullscreen();
      case WindowFlag::Decorated:
        return frame_option(WS_CAPTION, false);
      case WindowFlag::Resizable:
        return frame_option(WS_THICKFRAME, window_.definition().resizable);
      case WindowFlag::Maximizable:
        return frame_option(WS_MAXIMIZEBOX, window_.definition().maximizable);
      case WindowFlag::Minimizable:
        return frame_option(WS_MINIMIZEBOX, window_.definition().minimizable);
      case WindowFlag::Closable:
        // Taken from the definition alone; no window style is consulted.
        return window_.definition().closable;
      case WindowFlag::Enabled:
        return IsWindowEnabled(hwnd()) != FALSE;
      case WindowFlag::AlwaysOnTop:
        return (GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    }
    // Reached only for values outside the listed cases.
    return false;
  }
  Result<void> show() override {
    window_.show();
    return {};
  }
  Result<void> hide() override {
    window_.hide();
    return {};
  }
  Result<void> set_focus() override {
    // The window is shown first, so a hidden window appears before it takes focus.
    window_.show();
    window_.focus();
    return {};
  }
  Result<void> toggle_maximize() override {
    if (hwnd() == nullptr) return make_error("the window is closed");
    // A maximized window is restored; any other window is maximized.
    ShowWindow(hwnd(), IsZoomed(hwnd()) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  }
  std::optional<Monitor> current_monitor() const override {
    if (hwnd() == nullptr) return std::nullopt;
    // The nearest monitor is used, so a window lying off every screen still gets one.
    HMONITOR monitor = MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST);
    return monitor_of(monitor, monitor_index(monitor));
  }
  PixelPoint webview_position() const override {
    const RECT r = window_.webview_bounds();
    return {r.left, r.top};
  }
  PixelSize webview_size() const override { return size_of(window_.webview_bounds()); }
  // A definition that leaves devtools unset counts as off.
  bool devtools_enabled() const override { return window_.definition().devtools.value_or(false); }
  Result<void> toggle_devtools() override { return window_.open_devtools(); }

 private:
  WebViewWindow& window_;
};

}  // namespace

std::unique_ptr<areas::AreaWindow> make_area_window(WebViewWindow& window) {
  return std::make_unique<Win32AreaWindow>(window);
}

}  // namespace shell::win32
