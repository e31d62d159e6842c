/*
 * Adapts one GTK window and its WebKit web view to the areas::AreaWindow interface. It answers
 * state and geometry queries and carries out show, hide, focus, maximize and inspector toggles.
 * Each query goes straight to GTK, GDK or WebKit when called. The only thing kept is the window
 * definition copied at construction, which supplies the theme override and the flags GTK does not
 * report. Positions and sizes pass through scaled and scaled_size with the widget's scale factor.
 * Until the widget is realized there is no GdkWindow, so the queries that need one fall back to
 * zeros, the allocation or no monitor.
 */
#include "area_window.hpp"

#include <algorithm>
#include <cctype>

#include "monitor_geometry.hpp"

namespace shell::gtk {
namespace {

using areas::Monitor;
using areas::PixelPoint;
using areas::PixelSize;
using areas::WindowFlag;

class GtkAreaWindow final : public areas::AreaWindow {
 public:
  GtkAreaWindow(GtkWindow* window, WebKitWebView* view, const WindowDefinition& definition)
      : window_(window), view_(view), definition_(definition) {}

  GtkWindow* win() const { return window_; }
  // This is null until the widget is realized, and every caller in this class checks for that
  // before using it.
  GdkWindow* gdk() const { return gtk_widget_get_window(GTK_WIDGET(win())); }
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(win())); }
  // An unrealized window reports no state bits, so Minimized, Fullscreen and the window manager's
  // AlwaysOnTop all read false.
  GdkWindowState state() const {
    return gdk() != nullptr ? gdk_window_get_state(gdk()) : static_cast<GdkWindowState>(0);
  }

  std::string title() const override {
    const char* t = gtk_window_get_title(win());
    return t != nullptr ? t : "";
  }
  bool dark() const override {
    // A theme set in the definition wins. Otherwise the window counts as dark if GTK prefers a
    // dark theme or the theme name contains "dark" in any letter case, such as "Foo-DARK".
    if (definition_.theme) return *definition_.theme == Theme::Dark;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    // g_object_get hands out a copy of the string, which is freed here once it has been read.
    g_free(theme);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefer_dark || name.find("dark") != std::string::npos;
  }
  double scale_factor() const override { return scale(); }
  PixelPoint inner_position() const override {
    int x = 0, y = 0;
    if (gdk() != nullptr) gdk_window_get_origin(gdk(), &x, &y);
    return {scaled(x, scale()), scaled(y, scale())};
  }
  PixelPoint outer_position() const override {
    if (gdk() == nullptr) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk(), &frame);
    return {scaled(frame.x, scale()), scaled(frame.y, scale())};
  }
  PixelSize inner_size() const override {
    // The allocation is used only when no GdkWindow exists yet; a realized window reports its own
    // width and height instead.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(win()), &a);
    if (gdk() != nullptr) {
      return scaled_size(gdk_window_get_width(gdk()), gdk_window_get_height(gdk()), scale());
    }
    return scaled_size(a.width, a.height, scale());
  }
  PixelSize outer_size() const override {
    // Without a GdkWindow there are no frame extents, so the outer size equals the inner size.
    if (gdk() == nullptr) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk(), &frame);
    return scaled_size(frame.width, frame.height, scale());
  }
  bool flag(WindowFlag flag) const override {
    switch (flag) {
      case WindowFlag::Visible:
        return gtk_widget_get_visible(GTK_WIDGET(win()));
      case WindowFlag::Focused:
        return gtk_window_is_active(win());
      case WindowFlag::Maximized:
        return gtk_window_is_maximized(win());
      case WindowFlag::Minimized:
        return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
      case WindowFlag::Fullscreen:
        return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      case WindowFlag::Decorated:
        return gtk_window_get_decorated(win());
      case WindowFlag::Resizable:
        return gtk_window_get_resizable(win());
      case WindowFlag::Maximizable:
        // GTK has no such window property, so these two come from the definition as it was when
        // the window was created.
        return definition_.maximizable;
      case WindowFlag::Minimizable:
        return definition_.minimizable;
      case WindowFlag::Closable:
        return gtk_window_get_deletable(win());
      case WindowFlag::Enabled:
        return gtk_widget_get_sensitive(GTK_WIDGET(win()));
      case WindowFlag::AlwaysOnTop:
        // The window manager reports it when it honours it; otherwise what was asked for.
        return (state() & GDK_WINDOW_STATE_ABOVE) != 0 || definition_.always_on_top;
    }
    return false;
  }
  Result<void> show() override {
    gtk_widget_show_all(GTK_WIDGET(win()));
    return {};
  }
  Result<void> hide() override {
    gtk_widget_hide(GTK_WIDGET(win()));
    return {};
  }
  Result<void> set_focus() override {
    gtk_window_present(win());
    return {};
  }
  Result<void> toggle_maximize() override {
    if (gtk_window_is_maximized(win())) {
      gtk_window_unmaximize(win());
    } else {
      gtk_window_maximize(win());
    }
    return {};
  }
  std::optional<Monitor> current_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win()));
    if (gdk() == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk());
    if (monitor == nullptr) return std::nullopt;
    // The monitor's index is its position in the display's list; if the monitor is not found
    // there, index 0 is used.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) return monitor_of(monitor, i);
    }
    return monitor_of(monitor, 0);
  }
  PixelPoint webview_position() const override {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return {scaled(a.x, scale()), scaled(a.y, scale())};
  }
  PixelSize webview_size() const override {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return scaled_size(a.width, a.height, scale());
  }
  bool devtools_enabled() const override {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
  }
  Result<void> toggle_devtools() override {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // The inspector has a web view only while it is open, so this check chooses between closing it
    // and showing it.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return {};
  }

 private:
  // The window and view are borrowed without taking a reference, so both must outlive this object.
  GtkWindow* window_;
  WebKitWebView* view_;
  WindowDefinition definition_;
};

}  // namespace

std::unique_ptr<areas::AreaWindow> make_area_window(GtkWindow* window, WebKitWebView* view,
                                                    const WindowDefinition& definition) {
  return std::make_unique<GtkAreaWindow>(window, view, definition);
}

}  // namespace shell::gtk
