// The state and geometry of one Win32 window and its web view, for the shell's window commands.
#pragma once

#include <memory>

#include "areas/area_host.hpp"
#include "webview_window.hpp"

namespace shell::win32 {

// Lives no longer than window.
std::unique_ptr<areas::AreaWindow> make_area_window(WebViewWindow& window);

}  // namespace shell::win32
