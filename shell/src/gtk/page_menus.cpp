/*
 * Draws the page's menus from a MenuStore into GTK widgets: window menu bars, pop-up menus and the
 * menus of AppIndicator tray icons. MenuDrawing owns one menu shell and remembers the shape of the
 * store subtree it last drew; on redraw it rebuilds the items only when that shape differs,
 * otherwise it changes labels, sensitivity and check marks in place. GtkWindowMenus keeps at most
 * one bar and one pop-up drawing per window and carries out predefined items on the window and its
 * web view. GtkPageTrays keeps an indicator, a menu drawing and an icon directory for each tray
 * id. A click is passed to the activation callback from an idle handler, after the menu's own
 * signal has returned.
 */
#include "page_menus.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "runtime_dir.hpp"

namespace shell::gtk {
namespace {

using areas::MenuKind;
using areas::MenuNode;
using areas::MenuNodeId;
using areas::MenuStore;
using areas::PredefinedItem;

// Each non-separator item stores its GtkAccelLabel under this key, so update can find the label
// again without walking the item's children.
constexpr const char* kLabelKey = "keel-menu-label";

// The key GDK knows for an accelerator's key name.
guint keyval_of(const std::string& key) {
  // Maps the store's accelerator key names to GDK key names, for the keys whose GDK name differs
  // or must be spelled exactly.
  static const std::map<std::string, const char*> names = {{"Space", "space"},
                                                           {"Tab", "Tab"},
                                                           {"Enter", "Return"},
                                                           {"Escape", "Escape"},
                                                           {"Backspace", "BackSpace"},
                                                           {"Delete", "Delete"},
                                                           {"Insert", "Insert"},
                                                           {"Home", "Home"},
                                                           {"End", "End"},
                                                           {"PageUp", "Page_Up"},
                                                           {"PageDown", "Page_Down"},
                                                           {"Up", "Up"},
                                                           {"Down", "Down"},
                                                           {"Left", "Left"},
                                                           {"Right", "Right"},
                                                           {"Plus", "plus"},
                                                           {"Minus", "minus"},
                                                           {"Comma", "comma"},
                                                           {"Period", "period"},
                                                           {"Slash", "slash"},
                                                           {"Backslash", "backslash"},
                                                           {"Equal", "equal"}};
  if (auto it = names.find(key); it != names.end()) return gdk_keyval_from_name(it->second);
  // A single character is looked up in lower case, so "A" and "a" both give the keyval a; whether
  // Shift is needed comes only from the modifier mask.
  if (key.size() == 1) {
    const std::string lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    return gdk_keyval_from_name(lower.c_str());
  }
  // Any other name goes to GDK unchanged.
  return gdk_keyval_from_name(key.c_str());  // F1..F24
}

// Builds the mask bit by bit: for example control and shift together give GDK_CONTROL_MASK |
// GDK_SHIFT_MASK. Alt is GDK's MOD1 mask.
GdkModifierType mods_of(const areas::Accelerator& a) {
  int mods = 0;
  if (a.control) mods |= GDK_CONTROL_MASK;
  if (a.shift) mods |= GDK_SHIFT_MASK;
  if (a.alt) mods |= GDK_MOD1_MASK;
  if (a.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

// Reads the bytes as tightly packed 8-bit RGBA with an alpha channel, so each row is width * 4
// bytes: a 16-pixel-wide icon has 64-byte rows. rgba must hold at least width * height * 4 bytes.
GdkPixbuf* pixbuf_of(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                     std::uint32_t height) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                static_cast<int>(height), static_cast<int>(width * 4));
  // The pixbuf keeps its own reference to the bytes, so this reference can be dropped here.
  g_bytes_unref(bytes);
  return pixbuf;
}

// One drawn menu (a menu bar, a pop-up or a tray's menu) kept in step with the store: texts,
// enabled and checked states change in place, so that an open menu stays open; other changes
// draw its items again.
class MenuDrawing {
 public:
  // shell: the GtkMenuBar or GtkMenu the items go in (a reference is held). accel: where the
  // items' shortcuts act, or nullptr to only show them.
  MenuDrawing(GtkWidget* shell, GtkAccelGroup* accel)
      : shell_(GTK_WIDGET(g_object_ref_sink(shell))), accel_(accel) {
    // Holds its own reference to the group, released in the destructor.
    if (accel_ != nullptr) g_object_ref(accel_);
  }
  // The alive flag is cleared first, so any Click that is still reached through a signal does
  // nothing from now on. Destroying the shell removes it from its parent, and the unref drops the
  // sunk reference taken in the constructor.
  ~MenuDrawing() {
    *alive_ = false;
    gtk_widget_destroy(shell_);
    g_object_unref(shell_);
    if (accel_ != nullptr) g_object_unref(accel_);
  }
  MenuDrawing(const MenuDrawing&) = delete;
  MenuDrawing& operator=(const MenuDrawing&) = delete;

  GtkWidget* shell() const { return shell_; }
  std::optional<MenuNodeId> root() const { return root_; }

  // Clearing shape_ forces a full rebuild even when the same tree is shown again. That way every
  // new item's Click carries the activation passed here, not the one from an earlier draw.
  void draw(const MenuStore& store, std::optional<MenuNodeId> root,
            areas::MenuActivation activate) {
    root_ = root;
    activate_ = std::make_shared<areas::MenuActivation>(std::move(activate));
    shape_.clear();
    redraw(store);
  }

  // If the root node is gone from the store, the root is reset and the shape becomes empty, so
  // every item is removed. Callers check root() afterwards and drop the drawing. Changing only a
  // label keeps the shape and updates in place, while adding an item changes the shape and
  // rebuilds the menu.
  void redraw(const MenuStore& store) {
    if (root_ && store.find(*root_) == nullptr) root_.reset();
    std::vector<std::string> shape;
    if (root_) shape_of(store, *root_, shape);
    // Kept true for the whole pass, because setting a check mark emits activate, and on_activate
    // must not treat that as a click.
    syncing_ = true;
    if (shape != shape_) {
      shape_ = std::move(shape);
      widgets_.clear();
      GList* children = gtk_container_get_children(GTK_CONTAINER(shell_));
      for (GList* l = children; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
      g_list_free(children);
      if (root_) fill(store, GTK_MENU_SHELL(shell_), *store.find(*root_));
      gtk_widget_show_all(shell_);
    }
    // Runs after a rebuild as well, because fill creates items with empty labels and default
    // states; this pass fills them in from the store.
    for (const auto& [node, widget] : widgets_) update(*store.find(node), widget);
    syncing_ = false;
  }

 private:
  // The data of one item's activate handler. alive and activate are shared with the drawing so
  // they stay valid after it is gone. syncing points into the drawing and is read only while alive
  // is true.
  struct Click {
    std::shared_ptr<areas::MenuActivation> activate;
    std::shared_ptr<bool> alive;
    const bool* syncing;
    MenuNodeId node;
  };

  // What cannot change in place: the items, their kinds, shortcuts and icons.
  static void shape_of(const MenuStore& store, MenuNodeId node, std::vector<std::string>& out) {
    const MenuNode* n = store.find(node);
    if (n == nullptr) return;
    std::string s = std::to_string(node) + ":" + std::string(areas::menu_kind_name(n->kind));
    if (n->accelerator) s += ":" + areas::accelerator_text(*n->accelerator);
    if (n->icon)
      s += ":icon" + std::to_string(std::hash<std::string>{}(
                         std::string(n->icon->rgba.begin(), n->icon->rgba.end())));
    out.push_back(std::move(s));
    for (MenuNodeId child : n->items) shape_of(store, child, out);
    out.push_back("end");
  }

  // Children missing from the store are skipped. A submenu gets its own GtkMenu that shares the
  // accel group, so shortcuts inside submenus also act.
  void fill(const MenuStore& store, GtkMenuShell* into, const MenuNode& menu) {
    for (MenuNodeId id : menu.items) {
      const MenuNode* n = store.find(id);
      if (n == nullptr) continue;
      GtkWidget* item = make_item(*n);
      if (n->kind == MenuKind::Submenu) {
        GtkWidget* sub = gtk_menu_new();
        if (accel_ != nullptr) gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
        fill(store, GTK_MENU_SHELL(sub), *n);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      } else if (!(n->kind == MenuKind::Predefined && n->predefined == PredefinedItem::Separator)) {
        // The Click is freed by the closure's destroy notify once the handler goes away together
        // with its item.
        g_signal_connect_data(
            item, "activate", G_CALLBACK(on_activate), new Click{activate_, alive_, &syncing_, id},
            +[](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags{});
      }
      gtk_menu_shell_append(into, item);
      // Submenu items and separators are recorded too, so update sets their sensitivity as well.
      widgets_[id] = item;
    }
  }

  // Check and Radio items are both GtkCheckMenuItem, and a radio item is only drawn as one. GTK
  // groups no radios here, so which one is checked comes only from the store. The icon is scaled
  // to 16x16.
  GtkWidget* make_item(const MenuNode& n) {
    if (n.kind == MenuKind::Predefined && n.predefined == PredefinedItem::Separator) {
      return gtk_separator_menu_item_new();
    }
    GtkWidget* item = n.kind == MenuKind::Check || n.kind == MenuKind::Radio
                          ? gtk_check_menu_item_new()
                          : gtk_menu_item_new();
    if (n.kind == MenuKind::Radio) {
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    }
    // The label starts empty; update sets its text from the store.
    GtkWidget* label = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    if (n.icon) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      GdkPixbuf* pixbuf = pixbuf_of(n.icon->rgba, n.icon->width, n.icon->height);
      GdkPixbuf* small = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
      g_object_unref(small);
      g_object_unref(pixbuf);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(item), box);
    } else {
      gtk_container_add(GTK_CONTAINER(item), label);
    }
    g_object_set_data(G_OBJECT(item), kLabelKey, label);
    const guint key = n.accelerator ? keyval_of(n.accelerator->key) : 0;
    // With an accel group the shortcut both works and shows. Without one (pop-ups and tray menus)
    // the label only displays it.
    if (key != 0 && accel_ != nullptr) {
      // The shortcut acts while the window has the focus, and its label shows it.
      gtk_widget_add_accelerator(item, "activate", accel_, key, mods_of(*n.accelerator),
                                 GTK_ACCEL_VISIBLE);
    } else if (key != 0) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods_of(*n.accelerator));
    }
    return item;
  }

  // Each value is set only when it differs from what the widget already shows.
  static void update(const MenuNode& n, GtkWidget* item) {
    gtk_widget_set_sensitive(item, n.enabled);
    if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), kLabelKey))) {
      if (n.text != gtk_label_get_text(GTK_LABEL(label))) {
        gtk_label_set_text(GTK_LABEL(label), n.text.c_str());
      }
    }
    if (GTK_IS_CHECK_MENU_ITEM(item) &&
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != n.checked) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), n.checked);
    }
  }

  // Ignores activations after the drawing is destroyed and during a sync.
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    // Setting a check mark from the model activates the item too: that is no click.
    if (!*click->alive || *click->syncing) return;
    // Acted on once the menu is closed, outside the signal of a widget that may be redrawn.
    struct Later {
      // Holds only the shared activation and the node id, not the Click. The Click is freed when a
      // redraw destroys the item, which may happen before the idle handler runs.
      std::shared_ptr<areas::MenuActivation> activate;
      MenuNodeId node;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer later) -> gboolean {
          auto* l = static_cast<Later*>(later);
          // An empty activation, such as the default one made before any draw, is skipped.
          if (*l->activate) (*l->activate)(l->node);
          return G_SOURCE_REMOVE;
        },
        new Later{click->activate, click->node},
        +[](gpointer later) { delete static_cast<Later*>(later); });
  }

  GtkWidget* shell_;
  GtkAccelGroup* accel_;
  std::optional<MenuNodeId> root_;
  std::shared_ptr<areas::MenuActivation> activate_ = std::make_shared<areas::MenuActivation>();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool syncing_ = false;
  // The shape of the last rebuild, compared on every redraw.
  std::vector<std::string> shape_;
  // Maps each drawn node to its menu item, filled only by fill and cleared on every rebuild.
  std::map<MenuNodeId, GtkWidget*> widgets_;
};

// Attaches one accel group to the window for menu-bar shortcuts. The bar goes first in the box,
// ahead of the web view.
class GtkWindowMenus final : public areas::WindowMenus {
 public:
  GtkWindowMenus(GtkWindow* window, GtkBox* box, WebKitWebView* view)
      : window_(window), box_(box), view_(view), accel_(gtk_accel_group_new()) {
    gtk_window_add_accel_group(window_, accel_);
  }
  ~GtkWindowMenus() override { g_object_unref(accel_); }

  Result<void> set_menu_bar(const MenuStore& store, std::optional<MenuNodeId> menu,
                            areas::MenuActivation activate) override {
    // No menu removes the bar. If the drawn root turns out to be missing from the store, the bar
    // is dropped as well.
    if (!menu) {
      bar_.reset();
      return {};
    }
    if (!bar_) {
      bar_ = std::make_unique<MenuDrawing>(gtk_menu_bar_new(), accel_);
      gtk_widget_set_name(bar_->shell(), "keel-page-menu-bar");
      gtk_box_pack_start(box_, bar_->shell(), FALSE, FALSE, 0);
      gtk_box_reorder_child(box_, bar_->shell(), 0);
    }
    bar_->draw(store, menu, std::move(activate));
    if (!bar_->root()) bar_.reset();
    return {};
  }

  // The web view must be realized and mapped. Each pop-up replaces the previous drawing, which
  // destroys its menu.
  Result<void> popup(const MenuStore& store, MenuNodeId menu, std::optional<areas::PixelPoint> at,
                     areas::MenuActivation activate) override {
    GtkWidget* anchor = GTK_WIDGET(view_);
    GdkWindow* gdk = gtk_widget_get_window(anchor);
    if (gdk == nullptr || !gtk_widget_get_mapped(anchor)) {
      return make_error("the window is not shown, so no menu can pop up in it");
    }
    popup_ = std::make_unique<MenuDrawing>(gtk_menu_new(), nullptr);
    gtk_menu_attach_to_widget(GTK_MENU(popup_->shell()), anchor, nullptr);
    popup_->draw(store, menu, std::move(activate));
    if (at) {
      const int scale = gtk_widget_get_scale_factor(anchor);
      GtkAllocation a;
      gtk_widget_get_allocation(anchor, &a);
      // The allocation is the window's when the web view has no GDK window of its own.
      const bool own = gtk_widget_get_has_window(anchor);
      // at is in physical pixels within the web view; dividing by the scale gives GDK's logical
      // ones. At scale 2, the point (300, 121) becomes (150, 60), since division truncates. The
      // view's allocation offset is added only when the rectangle is measured in the window's GDK
      // window.
      GdkRectangle rect{(own ? 0 : a.x) + at->x / scale, (own ? 0 : a.y) + at->y / scale, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup_->shell()), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup_->shell()), nullptr);
    }
    return {};
  }

  // Drawings whose root has left the store are dropped, just as in set_menu_bar.
  void redraw(const MenuStore& store) override {
    if (bar_) {
      bar_->redraw(store);
      if (!bar_->root()) bar_.reset();
    }
    if (popup_) {
      popup_->redraw(store);
      if (!popup_->root()) popup_.reset();
    }
  }

  // Editing items go to the web view as WebKit editing commands, and window items act on the
  // GtkWindow. Any other item returns an error.
  Result<void> act(PredefinedItem item, std::string_view name, std::string_view version) override {
    const auto edit = [&](const char* command) {
      webkit_web_view_execute_editing_command(view_, command);
      return Result<void>();
    };
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // With no GDK window the state is empty, so Fullscreen always enters full screen.
    const GdkWindowState state =
        gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
    switch (item) {
      case PredefinedItem::Copy:
        return edit(WEBKIT_EDITING_COMMAND_COPY);
      case PredefinedItem::Cut:
        return edit(WEBKIT_EDITING_COMMAND_CUT);
      case PredefinedItem::Paste:
        return edit(WEBKIT_EDITING_COMMAND_PASTE);
      case PredefinedItem::SelectAll:
        return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      case PredefinedItem::Undo:
        return edit(WEBKIT_EDITING_COMMAND_UNDO);
      case PredefinedItem::Redo:
        return edit(WEBKIT_EDITING_COMMAND_REDO);
      case PredefinedItem::Minimize:
        gtk_window_iconify(window_);
        return {};
      case PredefinedItem::Maximize:
        if (gtk_window_is_maximized(window_)) {
          gtk_window_unmaximize(window_);
        } else {
          gtk_window_maximize(window_);
        }
        return {};
      case PredefinedItem::Fullscreen:
        if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
          gtk_window_unfullscreen(window_);
        } else {
          gtk_window_fullscreen(window_);
        }
        return {};
      case PredefinedItem::Hide:
        gtk_widget_hide(GTK_WIDGET(window_));
        return {};
      case PredefinedItem::About: {
        // Copied into strings because the string_views need not be null-terminated.
        const std::string n(name), v(version);
        gtk_show_about_dialog(window_, "program-name", n.c_str(), "version", v.c_str(), nullptr);
        return {};
      }
      default:
        return make_error("the window has nothing to do for that item");
    }
  }

 private:
  GtkWindow* window_;
  GtkBox* box_;
  WebKitWebView* view_;
  GtkAccelGroup* accel_;
  std::unique_ptr<MenuDrawing> bar_;
  std::unique_ptr<MenuDrawing> popup_;
};

// The state kept for one page tray.
struct PageTray {
  AppIndicator* indicator = nullptr;
  std::unique_ptr<MenuDrawing> menu;
  std::string dir;        // ours to remove, when we made it
  std::string icon_path;  // the file shown now
  bool own_dir = false;
  // Numbers the icon files: each picture gets a file name not used before in its directory.
  unsigned icon_count = 0;
};

// Keyed by the page's tray id. The transparent comparator lets string_view ids be looked up
// without making a string.
class GtkPageTrays final : public PageTrays {
 public:
  // Removes every tray's indicator, menu and files when the trays go.
  ~GtkPageTrays() override {
    for (auto& [id, tray] : trays_) forget(tray);
  }

  Result<void> show(const MenuStore& store, const areas::TrayLook& look,
                    areas::MenuActivation activate) override {
    // A tray needs a default display, and nothing is created without one.
    if (gdk_display_get_default() == nullptr) return make_error("a tray icon needs a display");
    auto it = trays_.find(look.id);
    const bool made = it == trays_.end();
    if (made) {
      // A process-wide counter makes each indicator id unique within the process, for example
      // "<prgname>-page-tray-1", then "-2".
      static unsigned next = 0;
      const char* prgname = g_get_prgname();
      const std::string indicator_id = std::string(prgname != nullptr ? prgname : "keel") +
                                       "-page-tray-" + std::to_string(++next);
      PageTray tray;
      tray.indicator = app_indicator_new(indicator_id.c_str(), "application-x-executable",
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      tray.menu = std::make_unique<MenuDrawing>(gtk_menu_new(), nullptr);
      it = trays_.emplace(look.id, std::move(tray)).first;
    }
    PageTray& tray = it->second;
    if (auto icon = write_icon(tray, look); !icon) {
      // Only a tray made by this call is undone. An existing tray keeps its earlier icon and menu.
      if (made) {
        forget(tray);
        trays_.erase(it);
      }
      return icon;
    }
    tray.menu->draw(store, look.menu, std::move(activate));
    // A host shows no indicator without a menu: an empty one stands in.
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu->shell()));
    // The indicator has no tooltip of its own: its title and the icon's description are what
    // hosts show on hover; the title goes beside the icon where the host shows labels.
    app_indicator_set_title(tray.indicator, look.tooltip.c_str());
    // The title is also its own size guide, so hosts reserve room for exactly that text.
    app_indicator_set_label(tray.indicator, look.title.c_str(), look.title.c_str());
    // A tray that is not visible stays registered as passive rather than being removed.
    app_indicator_set_status(
        tray.indicator, look.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  void remove(std::string_view id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    forget(it->second);
    trays_.erase(it);
  }

  void redraw(const MenuStore& store) override {
    // Brings every tray's menu in step with the store.
    for (auto& [id, tray] : trays_) tray.menu->redraw(store);
  }

  AppIndicator* indicator(std::string_view id) const override {
    auto it = trays_.find(id);
    return it != trays_.end() ? it->second.indicator : nullptr;
  }

 private:
  // Sets the indicator passive before dropping it, then removes the shown icon file and the
  // directory if this code made it.
  static void forget(PageTray& tray) {
    if (tray.indicator != nullptr) {
      app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(tray.indicator);
      tray.indicator = nullptr;
    }
    tray.menu.reset();
    if (!tray.icon_path.empty()) g_unlink(tray.icon_path.c_str());
    if (tray.own_dir && !tray.dir.empty()) g_rmdir(tray.dir.c_str());
  }

  // A new file for every picture: hosts cache an icon by its name.
  static Result<void> write_icon(PageTray& tray, const areas::TrayLook& look) {
    std::string old = tray.icon_path;
    if (!look.icon) {
      app_indicator_set_icon_full(tray.indicator, "application-x-executable", look.tooltip.c_str());
      tray.icon_path.clear();
      if (!old.empty()) g_unlink(old.c_str());
      return {};
    }
    std::string parent = look.icon_dir;
    if (parent.empty()) {
      auto runtime = private_runtime_dir();
      if (!runtime) return runtime.error();
      parent = *runtime;
    }
    // A new directory is made when there is none, or when the current one is not directly under
    // parent plus "/". The slash keeps "/a/b-x" from counting as inside "/a/b".
    if (tray.dir.empty() || tray.dir.rfind(parent + "/", 0) != 0) {
      std::string dir = parent + "/keel-page-tray-" + std::to_string(getpid()) + "-XXXXXX";
      // g_mkdtemp_full replaces the XXXXXX in dir's buffer in place and creates the directory
      // readable by the owner only.
      if (g_mkdtemp_full(dir.data(), 0700) == nullptr) {
        return make_error("cannot create a directory for the tray icon in " + parent);
      }
      // The old directory is left only once the new one exists. Its file is deleted here, so old
      // is cleared to avoid a second unlink.
      if (tray.own_dir && !tray.dir.empty()) {
        if (!old.empty()) g_unlink(old.c_str());
        g_rmdir(tray.dir.c_str());
        old.clear();
      }
      tray.dir = dir;
      tray.own_dir = true;
    }
    // The count is advanced even if the save fails, so a later try writes to a fresh name.
    const std::string path = tray.dir + "/icon-" + std::to_string(++tray.icon_count) + ".png";
    GdkPixbuf* pixbuf = pixbuf_of(look.icon->rgba, look.icon->width, look.icon->height);
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return make_error("cannot write the tray icon: " + why);
    }
    // The indicator looks up icons in this directory, and it is given the full path too.
    app_indicator_set_icon_theme_path(tray.indicator, tray.dir.c_str());
    app_indicator_set_icon_full(tray.indicator, path.c_str(), look.tooltip.c_str());
    tray.icon_path = path;
    if (!old.empty()) g_unlink(old.c_str());
    return {};
  }

  std::map<std::string, PageTray, std::less<>> trays_;
};

}  // namespace

// Each window's menus act on its own window, box and web view.
std::unique_ptr<areas::WindowMenus> make_window_menus(GtkWindow* window, GtkBox* box,
                                                      WebKitWebView* view) {
  return std::make_unique<GtkWindowMenus>(window, box, view);
}

// One set of page trays, made empty.
std::unique_ptr<PageTrays> make_page_trays() {
  return std::make_unique<GtkPageTrays>();
}

}  // namespace shell::gtk
