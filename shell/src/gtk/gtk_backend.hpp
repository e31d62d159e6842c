// The GTK/WebKitGTK backend: one GtkWindow with one WebKitWebView per window, the page channel's
// relay in an isolated script world with the channel's web-process module, the local scheme, the
// GLib main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "channel_names.hpp"
#include "shell/builder.hpp"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

// For tests and benchmarks in the same process: the web view and the GTK window of a window of a
// running application (nullptr when there is none), and the application's web context.
WebKitWebView* web_view(Application& app, std::string_view label);
GtkWindow* gtk_window(Application& app, std::string_view label);
WebKitWebContext* web_context(Application& app);
// The indicator of the page's tray icon of that id, or nullptr.
AppIndicator* page_tray_indicator(Application& app, std::string_view id);

}  // namespace shell::gtk
