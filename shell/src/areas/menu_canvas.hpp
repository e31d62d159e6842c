// What a backend draws of the menus and trays a page makes. The model is the portable MenuStore;
// a backend reads it only during these calls and keeps node ids, never pointers into it. Clicks
// come back through the MenuActivation, which a backend calls from its event loop, never from
// inside one of these calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "areas/area_host.hpp"
#include "areas/menu_model.hpp"
#include "shell/result.hpp"

namespace shell::areas {

// The user activated the item node.
using MenuActivation = std::function<void(MenuNodeId node)>;

// The page menus of one window.
class WindowMenus {
 public:
  virtual ~WindowMenus() = default;
  // The window's menu bar shows menu from now on; none takes the menu bar away.
  virtual Result<void> set_menu_bar(const MenuStore& store, std::optional<MenuNodeId> menu,
                                    MenuActivation activate) = 0;
  // Pops menu up at a point of the window (physical pixels), or at the pointer.
  virtual Result<void> popup(const MenuStore& store, MenuNodeId menu, std::optional<PixelPoint> at,
                             MenuActivation activate) = 0;
  // The store changed: what the window shows follows it; a menu that is gone is taken away.
  virtual void redraw(const MenuStore& store) = 0;
  // What a predefined item does in this window: editing commands on its web view, window
  // actions, the about box (with the program's name and version). Quit is not the window's.
  virtual Result<void> act(PredefinedItem item, std::string_view name,
                           std::string_view version) = 0;
};

struct TrayLook {
  std::string id;
  std::optional<DecodedImage> icon;
  std::string tooltip;
  std::string title;
  std::optional<MenuNodeId> menu;
  bool visible = true;
  std::string icon_dir;  // where the icon's file goes; empty: the backend's private directory
};

// The page's tray icons, apart from the program's own.
class TrayCanvas {
 public:
  virtual ~TrayCanvas() = default;
  // Shows the tray of look.id, or changes the one shown to look.
  virtual Result<void> show(const MenuStore& store, const TrayLook& look,
                            MenuActivation activate) = 0;
  virtual void remove(std::string_view id) = 0;
  // The store changed: the trays' menus follow it.
  virtual void redraw(const MenuStore& store) = 0;
};

}  // namespace shell::areas
