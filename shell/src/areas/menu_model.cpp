/*
 * Holds the menu trees pages build as a flat map from numeric ids to nodes, linked by parent ids
 * and item lists, and checks every change against MenuLimits. create builds a whole tree from JSON
 * options through the recursive create_at. The mutators check everything before touching the map,
 * so a refused call leaves the store as it was. Every successful change calls changed(), which
 * bumps the generation that a drawn menu compares against. A released node's items stay in the map
 * without a parent, and release_owned_by releases everything one owner made.
 */
#include "areas/menu_model.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace shell::areas {
namespace {

// Pairs each kind with the name pages use for it; menu_kind_from_name and menu_kind_name search
// this table linearly in both directions.
struct KindName {
  MenuKind kind;
  std::string_view name;
};
constexpr std::array<KindName, 7> kKinds = {{{MenuKind::Menu, "Menu"},
                                             {MenuKind::Submenu, "Submenu"},
                                             {MenuKind::Item, "MenuItem"},
                                             {MenuKind::Check, "Check"},
                                             {MenuKind::Radio, "Radio"},
                                             {MenuKind::Icon, "Icon"},
                                             {MenuKind::Predefined, "Predefined"}}};

// For each predefined item, the name a page gives in the `item` option and the default text a new
// node gets when its options carry no `text`.
struct PredefinedName {
  PredefinedItem item;
  std::string_view name;
  std::string_view text;
};
constexpr std::array<PredefinedName, 14> kPredefined = {{
    {PredefinedItem::Separator, "Separator", ""},
    {PredefinedItem::Copy, "Copy", "Copy"},
    {PredefinedItem::Cut, "Cut", "Cut"},
    {PredefinedItem::Paste, "Paste", "Paste"},
    {PredefinedItem::SelectAll, "SelectAll", "Select All"},
    {PredefinedItem::Undo, "Undo", "Undo"},
    {PredefinedItem::Redo, "Redo", "Redo"},
    {PredefinedItem::Minimize, "Minimize", "Minimize"},
    {PredefinedItem::Maximize, "Maximize", "Maximize"},
    {PredefinedItem::Fullscreen, "Fullscreen", "Fullscreen"},
    {PredefinedItem::Hide, "Hide", "Hide"},
    {PredefinedItem::CloseWindow, "CloseWindow", "Close Window"},
    {PredefinedItem::Quit, "Quit", "Quit"},
    {PredefinedItem::About, "About", "About"},
}};
// These names are known, but they are refused with a "not supported on this platform" error
// instead of the unknown-item error.
constexpr std::array<std::string_view, 4> kOtherPlatformItems = {"Services", "BringAllToFront",
                                                                 "ShowAll", "HideOthers"};

// Only these two kinds keep an items list; the item operations below refuse a node of any other
// kind.
bool has_items(MenuKind kind) {
  return kind == MenuKind::Menu || kind == MenuKind::Submenu;
}

std::string label_of(MenuNodeId id) {
  return "menu item " + std::to_string(id);
}

// Gives the value under key, or null when options is not an object, lacks the key, or holds JSON
// null there, so an explicit null reads the same as an absent option.
const Json* member(const Json& options, std::string_view key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (const KindName& k : kKinds) {
    if (k.name == name) return k.kind;
  }
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return {};
}

// Searches the supported names first, then the other-platform names. An unknown name is cut to 64
// bytes in the error, so a long input cannot make the message long.
Result<PredefinedItem> predefined_from_name(std::string_view name) {
  for (const PredefinedName& p : kPredefined) {
    if (p.name == name) return p.item;
  }
  for (std::string_view other : kOtherPlatformItems) {
    if (other == name) {
      return make_error("the predefined menu item " + std::string(name) +
                        " is not supported on this platform");
    }
  }
  return make_error("unknown predefined menu item `" + std::string(name.substr(0, 64)) + "`");
}

std::string_view predefined_name(PredefinedItem item) {
  for (const PredefinedName& p : kPredefined) {
    if (p.item == item) return p.name;
  }
  return {};
}

// Both overloads turn a missing id into an error naming what was asked for: what "menu" with id 7
// gives "no menu 7".
Result<MenuNode*> MenuStore::node_of(MenuNodeId id, std::string_view what) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return make_error("no " + std::string(what) + " " + std::to_string(id));
  return &it->second;
}

Result<const MenuNode*> MenuStore::node_of(MenuNodeId id, std::string_view what) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return make_error("no " + std::string(what) + " " + std::to_string(id));
  return &it->second;
}

const MenuNode* MenuStore::find(MenuNodeId node) const {
  auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

// create_at records each node it adds in made, children included, and on any error all of them are
// erased. A tree that fails at its tenth child therefore keeps none of the first nine. Ids already
// taken from next_ are not handed out again. changed() runs once, after the whole tree is in.
Result<MenuNodeId> MenuStore::create(MenuKind kind, const Json& options, std::string_view owner) {
  std::vector<MenuNodeId> made;
  auto id = create_at(kind, options, owner, 0, made);
  if (!id) {
    for (MenuNodeId m : made) nodes_.erase(m);
    return id.error();
  }
  changed();
  return id;
}

// Builds one node at depth (0 for the root, one more per level of items), then its children. The
// checks run in order: options shape, depth, store size, then each option, so the first fault
// found is the one reported.
Result<MenuNodeId> MenuStore::create_at(MenuKind kind, const Json& options, std::string_view owner,
                                        std::size_t depth, std::vector<MenuNodeId>& made) {
  if (!options.is_null() && !options.is_object()) {
    return make_error("menu options must be an object");
  }
  // With the default limit of 8, a node at depth 9 is refused; the root is at depth 0.
  if (depth > limits_.depth) {
    return make_error("menus nest at most " + std::to_string(limits_.depth) + " deep");
  }
  // Counted per node, so a tree can pass at the root and fail partway down once the store fills
  // up.
  if (nodes_.size() >= limits_.nodes) {
    return make_error("too many menu items: at most " + std::to_string(limits_.nodes));
  }
  MenuNode node;
  node.kind = kind;
  node.owner = std::string(owner);
  // Reads an optional string option into out and leaves out untouched when the option is absent;
  // the byte limit is checked before the copy.
  const auto text_field = [&](std::string_view key, std::size_t limit,
                              std::string& out) -> Result<void> {
    const Json* v = member(options, key);
    if (v == nullptr) return {};
    if (!v->is_string())
      return make_error("menu option `" + std::string(key) + "` must be a string");
    if (v->get_ref<const std::string&>().size() > limit) {
      return make_error("menu option `" + std::string(key) + "` is limited to " +
                        std::to_string(limit) + " bytes");
    }
    out = v->get<std::string>();
    return {};
  };
  // Same for a boolean option; when it is absent, out keeps its default (enabled true, checked
  // false).
  const auto flag = [&](std::string_view key, bool& out) -> Result<void> {
    const Json* v = member(options, key);
    if (v == nullptr) return {};
    if (!v->is_boolean())
      return make_error("menu option `" + std::string(key) + "` must be a boolean");
    out = v->get<bool>();
    return {};
  };
  if (auto r = text_field("id", limits_.id_bytes, node.id); !r) return r.error();
  if (auto r = text_field("text", limits_.text_bytes, node.text); !r) return r.error();
  if (auto r = flag("enabled", node.enabled); !r) return r.error();
  // checked is read only for Check and Radio, and group only for Radio; on other kinds these
  // options are ignored, not refused.
  if (kind == MenuKind::Check || kind == MenuKind::Radio) {
    if (auto r = flag("checked", node.checked); !r) return r.error();
  }
  if (kind == MenuKind::Radio) {
    if (auto r = text_field("group", limits_.id_bytes, node.group); !r) return r.error();
  }
  if (const Json* acc = member(options, "accelerator")) {
    if (!acc->is_string()) return make_error("menu option `accelerator` must be a string");
    auto parsed = parse_accelerator(acc->get_ref<const std::string&>());
    if (!parsed) return parsed.error();
    node.accelerator = std::move(*parsed);
  }
  // A predefined node needs `item`. Without its own `text` it takes the table's default: SelectAll
  // gets "Select All" and Separator an empty text.
  if (kind == MenuKind::Predefined) {
    const Json* item = member(options, "item");
    if (item == nullptr || !item->is_string()) {
      return make_error("a predefined menu item needs the option `item`, a string");
    }
    auto predefined = predefined_from_name(item->get_ref<const std::string&>());
    if (!predefined) return predefined.error();
    node.predefined = *predefined;
    if (member(options, "text") == nullptr) {
      for (const PredefinedName& p : kPredefined) {
        if (p.item == node.predefined) node.text = std::string(p.text);
      }
    }
  }
  // Node ids are unique across the whole store, not only within one menu; this check scans every
  // node.
  const auto in_use = [&](const std::string& id) {
    return std::any_of(nodes_.begin(), nodes_.end(),
                       [&](const auto& entry) { return entry.second.id == id; });
  };
  // With no id given, tries generated ids from the current next_ upward until one is unused. If a
  // page already took the generated id for n, the new node moves on to n+1.
  if (node.id.empty()) {
    for (std::uint64_t n = next_;; ++n) {
      node.id = "keel-menu-" + std::to_string(n);
      if (!in_use(node.id)) break;
    }
  } else if (in_use(node.id)) {
    return make_error("a menu item with the id \"" + node.id + "\" exists already");
  }
  // The node goes into the map before its items are made, so the children can record it as their
  // parent. If the items fail later, made still lists it and create erases it.
  const MenuNodeId self = next_++;
  nodes_.emplace(self, node);
  made.push_back(self);
  if (const Json* items = member(options, "items")) {
    if (!has_items(kind)) return make_error("only a menu or a submenu holds items");
    if (!items->is_array()) return make_error("menu option `items` must be an array");
    if (items->size() > limits_.items) {
      return make_error("a menu holds at most " + std::to_string(limits_.items) + " items");
    }
    // Each child needs a string `kind`, and Menu is refused here, so a top-level menu never
    // becomes an item. Children share the owner and go one level deeper.
    for (const Json& child : *items) {
      const Json* kind_value = member(child, "kind");
      if (kind_value == nullptr || !kind_value->is_string()) {
        return make_error("each of `items` needs a `kind`, a string");
      }
      auto child_kind = menu_kind_from_name(kind_value->get_ref<const std::string&>());
      if (!child_kind || *child_kind == MenuKind::Menu) {
        return make_error("unknown menu item kind `" +
                          kind_value->get_ref<const std::string&>().substr(0, 64) + "`");
      }
      auto child_id = create_at(*child_kind, child, owner, depth + 1, made);
      if (!child_id) return child_id.error();
      // The parent link and the item order are set only after the child's whole subtree has been
      // made.
      nodes_.at(*child_id).parent = self;
      nodes_.at(self).items.push_back(*child_id);
    }
  }
  return self;
}

// Levels of items under node, found by recursing into every child: 0 for a leaf or an unknown id,
// 1 for a menu whose items hold no items.
std::size_t MenuStore::depth_below(MenuNodeId node) const {
  const MenuNode* n = find(node);
  if (n == nullptr) return 0;
  std::size_t deepest = 0;
  for (MenuNodeId child : n->items) deepest = std::max(deepest, 1 + depth_below(child));
  return deepest;
}

// Counts the parent steps from node up to a node with no parent; a root gives 0.
std::size_t MenuStore::depth_above(MenuNodeId node) const {
  std::size_t depth = 0;
  for (const MenuNode* n = find(node); n != nullptr && n->parent; n = find(*n->parent)) ++depth;
  return depth;
}

// Every item is checked before the list changes, so a refused call inserts none of them.
Result<void> MenuStore::insert(MenuNodeId menu, const std::vector<MenuNodeId>& items,
                               std::optional<std::size_t> position) {
  auto target = node_of(menu, "menu");
  if (!target) return target.error();
  if (!has_items((*target)->kind)) return make_error(label_of(menu) + " holds no items");
  if ((*target)->items.size() + items.size() > limits_.items) {
    return make_error("a menu holds at most " + std::to_string(limits_.items) + " items");
  }
  // A missing or too large position means the end: with 3 items, position 10 inserts at 3.
  const std::size_t at =
      std::min(position.value_or((*target)->items.size()), (*target)->items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuNodeId item = items[i];
    auto child = node_of(item, "menu item");
    if (!child) return child.error();
    if ((*child)->kind == MenuKind::Menu) return make_error("a menu cannot go inside another menu");
    if ((*child)->parent) return make_error(label_of(item) + " is in a menu already");
    // Looks for the same id earlier in items, so a duplicate is caught before either copy is
    // linked.
    if (std::count(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i), item) > 0) {
      return make_error(label_of(item) + " is given twice");
    }
    // Walks from menu up through its parents. Meeting item on the way means menu lies inside item,
    // and inserting it would make a loop.
    for (MenuNodeId up = menu;;) {
      if (up == item) return make_error("a submenu cannot go inside itself");
      const MenuNode* n = find(up);
      if (n == nullptr || !n->parent) break;
      up = *n->parent;
    }
    // The levels above menu, one for item itself, and the levels inside item must fit the depth
    // limit. A menu two levels down and an item holding three levels give 2 + 1 + 3 = 6, which the
    // default 8 allows.
    if (depth_above(menu) + 1 + depth_below(item) > limits_.depth) {
      return make_error("menus nest at most " + std::to_string(limits_.depth) + " deep");
    }
  }
  auto& list = nodes_.at(menu).items;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  for (MenuNodeId item : items) nodes_.at(item).parent = menu;
  changed();
  return {};
}

// A node of a kind without items has an empty list, so it fails here with "is not in" rather than
// "holds no items". The removed item stays in the store, without a menu.
Result<void> MenuStore::remove(MenuNodeId menu, MenuNodeId item) {
  auto target = node_of(menu, "menu");
  if (!target) return target.error();
  auto& list = (*target)->items;
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return make_error(label_of(item) + " is not in " + label_of(menu));
  list.erase(it);
  nodes_.at(item).parent.reset();
  changed();
  return {};
}

// A position past the end is not an error: it returns no node and changes nothing, not even the
// generation.
Result<std::optional<MenuNodeId>> MenuStore::remove_at(MenuNodeId menu, std::size_t position) {
  auto target = node_of(menu, "menu");
  if (!target) return target.error();
  if (!has_items((*target)->kind)) return make_error(label_of(menu) + " holds no items");
  auto& list = (*target)->items;
  if (position >= list.size()) return std::optional<MenuNodeId>();
  const MenuNodeId item = list[position];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  nodes_.at(item).parent.reset();
  changed();
  return std::optional<MenuNodeId>(item);
}

Result<std::vector<MenuNodeId>> MenuStore::items(MenuNodeId menu) const {
  auto target = node_of(menu, "menu");
  if (!target) return target.error();
  if (!has_items((*target)->kind)) return make_error(label_of(menu) + " holds no items");
  return (*target)->items;
}

// Searches depth first in item order and returns the first node whose id matches, so a match in an
// earlier submenu wins over a later direct item.
Result<std::optional<MenuNodeId>> MenuStore::get(MenuNodeId menu, std::string_view id) const {
  auto target = node_of(menu, "menu");
  if (!target) return target.error();
  if (!has_items((*target)->kind)) return make_error(label_of(menu) + " holds no items");
  for (MenuNodeId child : (*target)->items) {
    const MenuNode& n = nodes_.at(child);
    if (n.id == id) return std::optional<MenuNodeId>(child);
    if (has_items(n.kind)) {
      auto inner = get(child, id);
      if (inner && *inner) return inner;
    }
  }
  return std::optional<MenuNodeId>();
}

Result<std::string> MenuStore::text(MenuNodeId node) const {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  return (*n)->text;
}

Result<void> MenuStore::set_text(MenuNodeId node, std::string_view text) {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  // Only separators refuse text; other predefined items may be renamed.
  if ((*n)->kind == MenuKind::Predefined && (*n)->predefined == PredefinedItem::Separator) {
    return make_error("a separator has no text");
  }
  if (text.size() > limits_.text_bytes) {
    return make_error("a menu text is limited to " + std::to_string(limits_.text_bytes) + " bytes");
  }
  (*n)->text = std::string(text);
  changed();
  return {};
}

Result<bool> MenuStore::is_enabled(MenuNodeId node) const {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  return (*n)->enabled;
}

Result<void> MenuStore::set_enabled(MenuNodeId node, bool enabled) {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  (*n)->enabled = enabled;
  changed();
  return {};
}

Result<bool> MenuStore::is_checked(MenuNodeId node) const {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  if ((*n)->kind != MenuKind::Check && (*n)->kind != MenuKind::Radio) {
    return make_error(label_of(node) + " has no check mark");
  }
  return (*n)->checked;
}

// Checking a Radio unchecks the other Radio items of the same group that share its parent; radios
// in other menus or groups are untouched. Unchecking a radio checks no other one, and a radio
// without a menu affects only itself.
Result<void> MenuStore::set_checked(MenuNodeId node, bool checked) {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  MenuNode& item = **n;
  if (item.kind != MenuKind::Check && item.kind != MenuKind::Radio) {
    return make_error(label_of(node) + " has no check mark");
  }
  item.checked = checked;
  if (item.kind == MenuKind::Radio && checked && item.parent) {
    for (MenuNodeId sibling : nodes_.at(*item.parent).items) {
      MenuNode& other = nodes_.at(sibling);
      if (sibling != node && other.kind == MenuKind::Radio && other.group == item.group) {
        other.checked = false;
      }
    }
  }
  changed();
  return {};
}

// Passing no accelerator clears the node's accelerator. A string that parse_accelerator refuses
// leaves the old one in place.
Result<void> MenuStore::set_accelerator(MenuNodeId node,
                                        std::optional<std::string_view> accelerator) {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  if (has_items((*n)->kind) || (*n)->kind == MenuKind::Predefined) {
    return make_error(label_of(node) + " takes no accelerator");
  }
  std::optional<Accelerator> parsed;
  if (accelerator) {
    auto a = parse_accelerator(*accelerator);
    if (!a) return a.error();
    parsed = std::move(*a);
  }
  (*n)->accelerator = std::move(parsed);
  changed();
  return {};
}

Result<void> MenuStore::set_icon(MenuNodeId node, std::optional<MenuIcon> icon) {
  auto n = node_of(node, "menu item");
  if (!n) return n.error();
  if ((*n)->kind != MenuKind::Icon) return make_error(label_of(node) + " is not an icon item");
  // Width times height is computed in 64 bits, so two large 32-bit sizes cannot wrap. For example,
  // 256 by 256 is exactly the default limit and needs 262144 bytes of rgba. Passing no icon clears
  // it.
  if (icon && (icon->width == 0 || icon->height == 0 ||
               std::uint64_t{icon->width} * icon->height > limits_.icon_pixels ||
               icon->rgba.size() != std::uint64_t{icon->width} * icon->height * 4)) {
    return make_error("a menu icon has 1 to " + std::to_string(limits_.icon_pixels) +
                      " pixels of 4 bytes each");
  }
  (*n)->icon = std::move(icon);
  changed();
  return {};
}

// The node leaves its parent's list, and its children lose their parent link but stay in the
// store. An unknown id is ignored without bumping the generation.
void MenuStore::release(MenuNodeId node) {
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return;
  if (it->second.parent) {
    auto& list = nodes_.at(*it->second.parent).items;
    list.erase(std::remove(list.begin(), list.end(), node), list.end());
  }
  for (MenuNodeId child : it->second.items) nodes_.at(child).parent.reset();
  nodes_.erase(it);
  changed();
}

// The ids are collected first because release erases from the map being walked; each release bumps
// the generation once.
void MenuStore::release_owned_by(std::string_view owner) {
  std::vector<MenuNodeId> owned;
  for (const auto& [id, node] : nodes_) {
    if (node.owner == owner) owned.push_back(id);
  }
  for (MenuNodeId id : owned) release(id);
}

// Recurses through the items; an unknown id gives JSON null. group and icon are not part of the
// description.
Json MenuStore::describe(MenuNodeId node) const {
  const MenuNode* n = find(node);
  if (n == nullptr) return nullptr;
  Json out = Json::object();
  out["id"] = n->id;
  out["kind"] = std::string(menu_kind_name(n->kind));
  out["text"] = n->text;
  out["enabled"] = n->enabled;
  if (n->kind == MenuKind::Check || n->kind == MenuKind::Radio) out["checked"] = n->checked;
  if (n->kind == MenuKind::Predefined) out["item"] = std::string(predefined_name(n->predefined));
  if (n->accelerator) out["accelerator"] = accelerator_text(*n->accelerator);
  if (has_items(n->kind)) {
    Json items = Json::array();
    for (MenuNodeId child : n->items) items.push_back(describe(child));
    out["items"] = std::move(items);
  }
  return out;
}

}  // namespace shell::areas
