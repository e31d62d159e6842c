// The state and geometry of one GTK window and its web view, for the shell's window commands.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "areas/area_host.hpp"
#include "shell/window_definition.hpp"

namespace shell::gtk {

// Lives no longer than the window and the web view it reads.
std::unique_ptr<areas::AreaWindow> make_area_window(GtkWindow* window, WebKitWebView* view,
                                                    const WindowDefinition& definition);

}  // namespace shell::gtk
