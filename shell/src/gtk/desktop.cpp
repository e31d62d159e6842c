/*
 * Answers the shell's desktop queries from GDK and GLib: decoding images up to a side limit,
 * listing monitors, finding the primary one, reading the pointer position and reporting the user's
 * directories. Each call asks the default display afresh, so nothing is kept between calls. A
 * missing display gives empty results rather than an error. Monitors are numbered by their
 * position in the display's list, which is the index passed to monitor_of.
 */
#include "desktop.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "monitor_geometry.hpp"
#include "own_process.hpp"

namespace shell::gtk {
namespace {

using areas::Monitor;
using areas::PixelPoint;

std::optional<std::string> env(const char* name) {
  const char* value = g_getenv(name);
  // An unset or empty variable counts as absent, so an empty value never becomes a directory.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class GtkDesktop final : public areas::Desktop {
 public:
  Result<areas::DecodedImage> decode_image(const std::vector<std::uint8_t>& bytes,
                                           std::uint32_t max_side) const override {
    // The steps are: write all the bytes, close the loader to finish decoding, check the decoded
    // size against max_side, then copy the pixels into tightly packed RGBA rows.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // An image too large is scaled to one pixel before its pixels are allocated, then refused.
    struct Limit {
      gint side;
      bool exceeded = false;
    } limit{static_cast<gint>(max_side)};
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                       auto* l = static_cast<Limit*>(data);
                       // With a limit of 512, an image of 512×300 passes. An image of 600×300 sets
                       // exceeded and asks for a 1×1 result, so the loader never holds the full
                       // image.
                       if (width <= l->side && height <= l->side) return;
                       l->exceeded = true;
                       gdk_pixbuf_loader_set_size(self, 1, 1);
                     }),
                     &limit);
    GError* error = nullptr;
    // The close runs only if the write succeeded, and whichever step fails leaves its message in
    // error.
    bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
      std::string why = error != nullptr ? error->message : "unknown format";
      g_clear_error(&error);
      // This second close ends the load before the loader is released, and its error is discarded.
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return make_error("the bytes are not an image that can be read: " + why);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    const int width = pixbuf != nullptr ? gdk_pixbuf_get_width(pixbuf) : 0;
    const int height = pixbuf != nullptr ? gdk_pixbuf_get_height(pixbuf) : 0;
    // exceeded rejects an oversized image even though its pixbuf is now 1×1; the width and height
    // checks repeat the limit on the pixbuf itself.
    if (limit.exceeded || width <= 0 || height <= 0 ||
        static_cast<std::uint32_t>(width) > max_side ||
        static_cast<std::uint32_t>(height) > max_side) {
      g_object_unref(loader);
      return make_error("an image side has 1 to " + std::to_string(max_side) + " pixels");
    }
    // Adds an alpha channel to a new pixbuf so that every pixel takes four bytes; FALSE means no
    // colour is made transparent.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(loader);
    areas::DecodedImage out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    // Rows are copied one at a time because the row stride may include padding beyond width×4. For
    // example, a width of 3 gives 12 bytes per row in out.rgba, whatever the stride is.
    for (std::uint32_t row = 0; row < out.height; ++row) {
      const guint8* from = pixels + static_cast<std::size_t>(row) * stride;
      std::copy(from, from + std::size_t{out.width} * 4,
                out.rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * out.width * 4));
    }
    g_object_unref(rgba);
    return out;
  }

  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(monitor_of(gdk_display_get_monitor(display, i), i));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      // When no primary monitor is reported, the first monitor stands in; with no monitors at all
      // the result is empty.
      if (primary == nullptr || m == primary) return monitor_of(m, i);
    }
    return std::nullopt;
  }

  PixelPoint cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    // The pointer's coordinates are scaled by the factor of the monitor under them, or by 1 when
    // no monitor is there.
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {scaled(x, scale), scaled(y, scale)};
  }

  areas::SystemDirectories directories() const override {
    areas::SystemDirectories d;
    d.home = g_get_home_dir();
    d.config = g_get_user_config_dir();
    d.data = g_get_user_data_dir();
    // Local data shares the user data directory.
    d.local_data = d.data;
    d.cache = g_get_user_cache_dir();
    d.temp = g_get_tmp_dir();
    if (auto runtime = env("XDG_RUNTIME_DIR")) d.runtime = runtime;
    d.font = *d.data + "/fonts";
    // Falls back to the home directory's .local/bin when XDG_BIN_HOME is unset or empty.
    d.executable = env("XDG_BIN_HOME").value_or(*d.home + "/.local/bin");
    const std::string exe = own_executable();
    // The resource directory is everything before the executable path's last '/'. Without a '/',
    // rfind gives npos and the whole path is kept.
    d.resource = exe.substr(0, exe.rfind('/'));
    const std::pair<const char*, GUserDirectory> user[] = {
        {"desktop", G_USER_DIRECTORY_DESKTOP},    {"document", G_USER_DIRECTORY_DOCUMENTS},
        {"download", G_USER_DIRECTORY_DOWNLOAD},  {"audio", G_USER_DIRECTORY_MUSIC},
        {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
    };
    for (const auto& [name, which] : user) {
      // Directories that GLib does not know are left out of the map rather than stored as empty
      // strings.
      if (const char* dir = g_get_user_special_dir(which)) d.user[name] = dir;
    }
    return d;
  }
};

}  // namespace

std::unique_ptr<areas::Desktop> make_desktop() {
  return std::make_unique<GtkDesktop>();
}

}  // namespace shell::gtk
