// The GTK/WebKitGTK backend: one GtkWindow with one WebKitWebView per window, the page channel's
// relay in an isolated script world, the local scheme, the GLib main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/builder.hpp"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

// The isolated script world of the channel relay and the name of its message handler.
inline constexpr const char* kChannelWorld = "keel-channel";
inline constexpr const char* kChannelHandler = "keel";

// For tests and benchmarks in the same process: the web view and the GTK window of a window of a
// running application (nullptr when there is none), and the application's web context.
WebKitWebView* web_view(Application& app, std::string_view label);
GtkWindow* gtk_window(Application& app, std::string_view label);
WebKitWebContext* web_context(Application& app);
// The indicator of the page's tray icon of that id, or nullptr.
AppIndicator* page_tray_indicator(Application& app, std::string_view id);

}  // namespace shell::gtk
