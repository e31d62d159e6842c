// Tray icons through a StatusNotifierItem (libayatana-appindicator3). The indicator takes an icon
// by name or path, so the pixels are written to a PNG in a private runtime directory. It has no
// tooltip of its own: the tooltip text becomes the indicator's title and the icon's description,
// which is what StatusNotifier hosts show on hover.
#include "shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <set>

#include "runtime_dir.hpp"

namespace shell {

namespace {

// Each menu item carries its id string under this key, and find_item and built_trays read it back.
constexpr const char* kItemIdKey = "keel-tray-item-id";

// Owned by the registry until exit, so the pointer held in each ItemActivation stays valid.
struct BuiltTray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string dir;
  std::string icon_path;
  AppHandle* app = nullptr;
  TrayMenuHandler handler;
  GDBusConnection* bus = nullptr;  // kept, as the indicator's connection
};

// Built icons live until the process ends; only their icon files are removed then.
struct TrayRegistry {
  std::vector<std::unique_ptr<BuiltTray>> trays;
  // Runs at static destruction; icon.png is removed first because g_rmdir only removes empty
  // directories.
  ~TrayRegistry() {
    for (const auto& t : trays) {
      if (!t->icon_path.empty()) g_unlink(t->icon_path.c_str());
      if (!t->dir.empty()) g_rmdir(t->dir.c_str());
    }
  }
};

TrayRegistry& registry() {
  static TrayRegistry r;
  return r;
}

// Owned by its signal connection and deleted by free_activation when that connection is destroyed.
struct ItemActivation {
  BuiltTray* tray;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<ItemActivation*>(data);
  if (a->tray->handler && a->tray->app != nullptr) a->tray->handler(*a->tray->app, a->id);
}

void free_activation(gpointer data, GClosure*) {
  delete static_cast<ItemActivation*>(data);
}

// Counts from 1 per process: "<prgname>-tray-1", then "-2"; "keel" is used when no program name is
// set.
std::string generated_id() {
  static unsigned next = 0;
  const char* prgname = g_get_prgname();
  std::string base = prgname != nullptr && *prgname != '\0' ? prgname : "keel";
  return base + "-tray-" + std::to_string(++next);
}

// Directories are named "keel-tray-<pid>-XXXXXX", and remove_orphaned_icon_dirs parses the pid
// back out.
constexpr const char* kIconDirPrefix = "keel-tray-";

// Icon directories of processes that ended without removing theirs (killed, crashed).
void remove_orphaned_icon_dirs(const std::string& runtime) {
  GDir* dir = g_dir_open(runtime.c_str(), 0, nullptr);
  if (dir == nullptr) return;
  const std::string prefix = kIconDirPrefix;
  while (const char* name = g_dir_read_name(dir)) {
    std::string_view entry = name;
    if (entry.substr(0, prefix.size()) != prefix) continue;
    entry.remove_prefix(prefix.size());
    // "keel-tray-4321-Ab12Cd" leaves "4321-Ab12Cd"; the digits before the dash are the pid.
    std::size_t dash = entry.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    long pid = 0;
    bool digits = true;
    for (char c : entry.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
      // Capping at 2^24 keeps a long run of digits from overflowing; such names are skipped.
      if (pid > 1 << 24) digits = false;
    }
    // Signal 0 only tests existence: success, or EPERM from another user's process, means the
    // owner lives, so its directory is kept.
    if (!digits || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    std::string path = runtime + "/" + name;
    // Only icon.png is removed, so a directory that holds anything else survives the failing
    // g_rmdir.
    g_unlink((path + "/icon.png").c_str());
    g_rmdir(path.c_str());
  }
  g_dir_close(dir);
}

// Writes the image as "<private dir>/icon.png". Result: the directory.
Result<std::string> write_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                               std::uint32_t height) {
  auto runtime = private_runtime_dir();
  if (!runtime) return runtime.error();
  remove_orphaned_icon_dirs(*runtime);
  // g_mkdtemp_full fills in the XXXXXX inside the string's own buffer, so dir_template becomes the
  // real directory name.
  std::string dir_template = *runtime + "/" + kIconDirPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (g_mkdtemp_full(dir_template.data(), 0700) == nullptr) {
    return make_error("cannot create a directory for the tray icon in " + *runtime);
  }
  // Wraps rgba without copying and with no destroy function; the pixbuf is unreferenced before
  // rgba goes away. 8-bit RGBA gives a row stride of width * 4.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width * 4), nullptr, nullptr);
  GError* error = nullptr;
  std::string path = dir_template + "/icon.png";
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_rmdir(dir_template.c_str());
    return make_error("cannot write the tray icon: " + why);
  }
  return dir_template;
}

// Linear search of the menu's direct children; nullptr when no item has that id.
GtkWidget* find_item(BuiltTray& tray, std::string_view item_id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemIdKey));
    if (id != nullptr && item_id == id) found = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  return found;
}

}  // namespace

// The accelerator is only validated here and kept as text; the menu builder parses it again.
Result<MenuItem> create_menu_item(AppHandle&, std::string_view id, std::string_view text,
                                  bool enabled, std::optional<std::string_view> accelerator) {
  if (id.empty()) return make_error("a menu item needs an id");
  MenuItem item{std::string(id), std::string(text), enabled, std::nullopt};
  if (accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    std::string accel(*accelerator);
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    // gtk_accelerator_parse leaves key at 0 for text it cannot parse.
    if (key == 0) return make_error("invalid accelerator for menu item " + item.id + ": " + accel);
    item.accelerator = std::move(accel);
  }
  return item;
}

Result<std::string> TrayIconBuilder::build(AppHandle& app) {
  if (gdk_display_get_default() == nullptr) return make_error("the tray icon needs a display");
  // The size check guarantees the pixbuf never reads past rgba_; the std::size_t operand keeps the
  // product out of 32-bit arithmetic.
  if (width_ == 0 || height_ == 0 || width_ > 1024 || height_ > 1024 ||
      rgba_.size() != std::size_t{width_} * height_ * 4) {
    return make_error("the tray icon's image is not a valid RGBA image");
  }
  auto tray = std::make_unique<BuiltTray>();
  tray->id = id_.empty() ? generated_id() : id_;
  // Duplicate ids are refused before any file is written.
  for (const auto& t : registry().trays) {
    if (t->id == tray->id) return make_error("a tray icon with the id " + tray->id + " exists");
  }
  auto dir = write_icon(rgba_, width_, height_);
  if (!dir) return dir.error();
  tray->dir = *dir;
  tray->icon_path = *dir + "/icon.png";
  tray->app = &app;
  tray->handler = handler_;

  // Connected before the indicator exists: it looks for the host and connects on its own at the
  // same time, and when the host's answer comes first it never registers.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    tray->bus = bus;
  }

  // Without a tooltip, both the title and the icon description are empty.
  const std::string tooltip = tooltip_.value_or("");
  // By path, with the theme path as well for hosts that look the name up in it.
  tray->indicator =
      app_indicator_new_with_path(tray->id.c_str(), tray->icon_path.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->dir.c_str());
  app_indicator_set_icon_full(tray->indicator, tray->icon_path.c_str(), tooltip.c_str());
  app_indicator_set_title(tray->indicator, tooltip.c_str());

  tray->menu = gtk_menu_new();
  // Sinking the floating reference makes the tray own the menu, independent of the indicator's
  // references.
  g_object_ref_sink(tray->menu);
  if (menu_) {
    for (const auto& item : menu_->items) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(item.accelerator->c_str(), &key, &mods);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        // Only renders the shortcut beside the label; nothing here binds it to a key press.
        if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
      }
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                            new ItemActivation{tray.get(), item.id}, free_activation,
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    }
  }
  gtk_widget_show_all(tray->menu);
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Copied first because tray is empty after the move.
  std::string id = tray->id;
  registry().trays.push_back(std::move(tray));
  return id;
}

namespace tray_testing {

// Reads everything back from the indicator and the GTK widgets rather than from the builder, so a
// test sees what was actually built; the tooltip is recovered from the title.
std::vector<ShownTray> built_trays() {
  std::vector<ShownTray> out;
  for (const auto& t : registry().trays) {
    const char* title = app_indicator_get_title(t->indicator);
    ShownTray shown{t->id, title != nullptr ? title : "", t->icon_path, {}};
    GList* children = gtk_container_get_children(GTK_CONTAINER(t->menu));
    for (GList* l = children; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      ShownItem item;
      item.separator = GTK_IS_SEPARATOR_MENU_ITEM(w);
      item.enabled = gtk_widget_get_sensitive(w);
      if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kItemIdKey))) {
        item.id = id;
      }
      // Separators get no label or accelerator. gtk_accelerator_name returns a new string, which
      // is freed after copying.
      if (!item.separator && GTK_IS_MENU_ITEM(w)) {
        if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w))) item.label = label;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (GTK_IS_ACCEL_LABEL(child)) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
          if (key != 0) {
            gchar* name = gtk_accelerator_name(key, mods);
            item.accelerator = name;
            g_free(name);
          }
        }
      }
      shown.items.push_back(std::move(item));
    }
    g_list_free(children);
    out.push_back(std::move(shown));
  }
  return out;
}

// Goes through gtk_menu_item_activate, so the same activate handler runs as on a click. False for
// an unknown tray, an unknown item or a disabled item.
bool activate(std::string_view tray_id, std::string_view item_id) {
  for (const auto& t : registry().trays) {
    if (t->id != tray_id) continue;
    GtkWidget* item = find_item(*t, item_id);
    // A click on a disabled item does nothing.
    if (item == nullptr || !gtk_widget_get_sensitive(item)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
  }
  return false;
}

}  // namespace tray_testing

}  // namespace shell
