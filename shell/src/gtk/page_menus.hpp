// The page's menus in GTK: a GtkMenuBar above the web view, pop-ups, and tray icons of their own
// (AppIndicators apart from the program's tray), all drawn from the portable MenuStore.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "areas/menu_canvas.hpp"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

// box holds the web view; the menu bar goes first in it. Lives no longer than the window.
std::unique_ptr<areas::WindowMenus> make_window_menus(GtkWindow* window, GtkBox* box,
                                                      WebKitWebView* view);

class PageTrays : public areas::TrayCanvas {
 public:
  // For tests in the same process: the indicator of the page's tray of that id, or nullptr.
  virtual AppIndicator* indicator(std::string_view id) const = 0;
};

std::unique_ptr<PageTrays> make_page_trays();

}  // namespace shell::gtk
