// The menus a page builds: a store of nodes that the backend draws when a menu is shown (a
// window's menu bar, a pop-up, a tray's menu). Every node is one resource of the page that made it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "areas/accelerator.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell::areas {

using MenuNodeId = std::uint32_t;

enum class MenuKind { Menu, Submenu, Item, Check, Radio, Icon, Predefined };

// The standard items a desktop offers; separators are predefined items too.
enum class PredefinedItem {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  Hide,
  CloseWindow,
  Quit,
  About,
};

// "Menu", "Submenu", "MenuItem", "Check", "Radio", "Icon", "Predefined".
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);
// Refuses the names of items other platforms have ("Services", "BringAllToFront", "ShowAll",
// "HideOthers") as not supported here.
Result<PredefinedItem> predefined_from_name(std::string_view name);
std::string_view predefined_name(PredefinedItem item);

struct MenuIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MenuNode {
  MenuKind kind = MenuKind::Item;
  std::string id;  // what the click event carries
  std::string text;
  bool enabled = true;
  bool checked = false;  // Check and Radio
  std::string group;     // Radio: checking one unchecks the others of its group in its menu
  std::optional<Accelerator> accelerator;
  std::optional<MenuIcon> icon;  // Icon
  PredefinedItem predefined = PredefinedItem::Separator;
  std::vector<MenuNodeId> items;  // Menu and Submenu
  std::optional<MenuNodeId> parent;
  std::string owner;  // the web view that made it
};

struct MenuLimits {
  std::size_t nodes = 4096;      // in the whole store
  std::size_t items = 256;       // in one menu
  std::size_t depth = 8;         // submenus inside one another
  std::size_t text_bytes = 512;  // of a text
  std::size_t id_bytes = 128;    // of an id
  std::size_t icon_pixels = 256 * 256;
};

class MenuStore {
 public:
  explicit MenuStore(MenuLimits limits = {}) : limits_(limits) {}

  // The node described by options {id?, text?, enabled?, checked?, group?, accelerator?, item?,
  // items?: [{kind, ...options}]}; the items are made with it. Nothing is kept on an error.
  Result<MenuNodeId> create(MenuKind kind, const Json& options, std::string_view owner);

  // Adds items to a Menu or Submenu at position (end when none). An item has one menu at a time;
  // a submenu cannot go inside itself.
  Result<void> insert(MenuNodeId menu, const std::vector<MenuNodeId>& items,
                      std::optional<std::size_t> position);
  Result<void> remove(MenuNodeId menu, MenuNodeId item);
  // The removed item, or none when position is past the end.
  Result<std::optional<MenuNodeId>> remove_at(MenuNodeId menu, std::size_t position);
  Result<std::vector<MenuNodeId>> items(MenuNodeId menu) const;
  // The item with that id inside menu, at any depth.
  Result<std::optional<MenuNodeId>> get(MenuNodeId menu, std::string_view id) const;

  Result<std::string> text(MenuNodeId node) const;
  Result<void> set_text(MenuNodeId node, std::string_view text);
  Result<bool> is_enabled(MenuNodeId node) const;
  Result<void> set_enabled(MenuNodeId node, bool enabled);
  Result<bool> is_checked(MenuNodeId node) const;
  Result<void> set_checked(MenuNodeId node, bool checked);
  Result<void> set_accelerator(MenuNodeId node, std::optional<std::string_view> accelerator);
  Result<void> set_icon(MenuNodeId node, std::optional<MenuIcon> icon);

  // The node leaves its menu; its items stay, without a menu.
  void release(MenuNodeId node);
  void release_owned_by(std::string_view owner);

  const MenuNode* find(MenuNodeId node) const;
  // {id, kind, text, enabled, checked?, accelerator?, items?}: what a drawn menu shows.
  Json describe(MenuNodeId node) const;
  // Grows with every change, so a drawn menu knows when it is stale.
  std::uint64_t generation() const { return generation_; }
  std::size_t size() const { return nodes_.size(); }

 private:
  Result<MenuNode*> node_of(MenuNodeId id, std::string_view what);
  Result<const MenuNode*> node_of(MenuNodeId id, std::string_view what) const;
  Result<MenuNodeId> create_at(MenuKind kind, const Json& options, std::string_view owner,
                               std::size_t depth, std::vector<MenuNodeId>& made);
  std::size_t depth_below(MenuNodeId node) const;
  std::size_t depth_above(MenuNodeId node) const;
  void changed() { ++generation_; }

  MenuLimits limits_;
  std::map<MenuNodeId, MenuNode> nodes_;
  MenuNodeId next_ = 1;
  std::uint64_t generation_ = 0;
};

}  // namespace shell::areas
