// The menus pages build: nesting, caps, check and radio marks, accelerators, release.
#include <gtest/gtest.h>

#include "areas/accelerator.hpp"
#include "areas/menu_model.hpp"

namespace {

using shell::Json;
using shell::areas::MenuKind;
using shell::areas::MenuNodeId;
using shell::areas::MenuStore;

// Unwraps a create result; a failure is recorded and 0 is returned so the test carries on.
MenuNodeId made(shell::Result<MenuNodeId> id) {
  EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.message());
  return id.ok() ? *id : 0;
}

// The nested create yields 8 nodes: the menu, Open, the separator, View, its three entries and
// Quit. CmdOrCtrl is drawn as Ctrl. An item given no id receives a generated one with the
// keel-menu- prefix.
TEST(MenuModel, BuildsANestedMenuInOneCallAndDescribesIt) {
  MenuStore store;
  const Json options = Json::parse(R"({"items": [
      {"kind": "MenuItem", "id": "open", "text": "Open", "accelerator": "CmdOrCtrl+O"},
      {"kind": "Predefined", "item": "Separator"},
      {"kind": "Submenu", "text": "View", "items": [
          {"kind": "Radio", "id": "small", "group": "size", "checked": true},
          {"kind": "Radio", "id": "large", "group": "size"},
          {"kind": "Check", "id": "grid", "enabled": false}]},
      {"kind": "Predefined", "item": "Quit"}]})");
  const MenuNodeId menu = made(store.create(MenuKind::Menu, options, "main"));
  EXPECT_EQ(store.size(), 8u);
  const Json shown = store.describe(menu);
  EXPECT_EQ(shown["items"][0]["accelerator"], "Ctrl+O");
  EXPECT_EQ(shown["items"][1]["item"], "Separator");
  EXPECT_EQ(shown["items"][2]["items"][2]["enabled"], false);
  EXPECT_EQ(shown["items"][3]["text"], "Quit");
  EXPECT_TRUE(shown["items"][1]["id"].get<std::string>().starts_with("keel-menu-"));

  // get answers a result holding an optional id. Checking large unchecks small in the same group.
  // is_checked is refused on a plain item, and an unknown id gives an empty optional rather than
  // an error.
  auto large = store.get(menu, "large");
  ASSERT_TRUE(large.ok() && *large);
  ASSERT_TRUE(store.set_checked(**large, true).ok());
  auto small = store.get(menu, "small");
  EXPECT_FALSE(*store.is_checked(**small));
  EXPECT_FALSE(store.is_checked(*store.get(menu, "open").value()).ok());
  EXPECT_FALSE(store.get(menu, "missing").value().has_value());
}

// Every options value here is refused at some nested item, and the store must then hold zero
// nodes, so a nested create keeps all of its nodes or none.
TEST(MenuModel, ABadNestedItemLeavesNothingBehind) {
  MenuStore store;
  const char* bad[] = {
      R"({"items": [{"kind": "MenuItem"}, {"kind": "Menu"}]})",
      R"({"items": [{"kind": "MenuItem"}, {"text": "no kind"}]})",
      R"({"items": [{"kind": "Predefined", "item": "Services"}]})",
      R"({"items": [{"kind": "MenuItem", "accelerator": "Ctrl+Nope"}]})",
      R"({"items": [{"kind": "MenuItem", "id": "a"}, {"kind": "MenuItem", "id": "a"}]})",
      R"({"items": [{"kind": "MenuItem", "items": []}]})",
      R"({"text": 5})",
      R"([1])",
  };
  for (const char* options : bad) {
    SCOPED_TRACE(options);
    EXPECT_FALSE(store.create(MenuKind::Menu, Json::parse(options), "main").ok());
    EXPECT_EQ(store.size(), 0u);
  }
  EXPECT_EQ(
      store.create(MenuKind::Predefined, Json::parse(R"({"item": "Services"})"), "main").message(),
      "the predefined menu item Services is not supported on this platform");
}

// insert takes a parent, a list of ids and an optional position; with no position it appends. The
// refused calls cover a cycle, self-insertion, a Menu as an item, a plain item as a parent, a
// repeated id and an unknown id.
TEST(MenuModel, AnItemHasOneMenuAndASubmenuNeverGoesInsideItself) {
  MenuStore store;
  const MenuNodeId bar = made(store.create(MenuKind::Menu, nullptr, "main"));
  const MenuNodeId file = made(store.create(MenuKind::Submenu, nullptr, "main"));
  const MenuNodeId inner = made(store.create(MenuKind::Submenu, nullptr, "main"));
  const MenuNodeId item = made(store.create(MenuKind::Item, nullptr, "main"));
  const MenuNodeId other = made(store.create(MenuKind::Item, nullptr, "main"));
  ASSERT_TRUE(store.insert(bar, {file}, std::nullopt).ok());
  ASSERT_TRUE(store.insert(file, {inner}, std::nullopt).ok());
  EXPECT_FALSE(store.insert(inner, {file}, std::nullopt).ok());  // a cycle
  EXPECT_FALSE(store.insert(inner, {inner}, std::nullopt).ok());
  EXPECT_FALSE(store.insert(file, {bar}, std::nullopt).ok());    // a menu is never an item
  EXPECT_FALSE(store.insert(item, {other}, std::nullopt).ok());  // a plain item holds nothing
  EXPECT_FALSE(store.insert(inner, {item, item}, std::nullopt).ok());
  EXPECT_FALSE(store.insert(inner, {item, 999}, std::nullopt).ok());
  EXPECT_TRUE(store.items(inner)->empty());  // a refused call adds nothing
  ASSERT_TRUE(store.insert(inner, {other}, std::nullopt).ok());
  // Position 0 puts item ahead of other, giving {item, other}.
  ASSERT_TRUE(store.insert(inner, {item}, 0).ok());
  EXPECT_FALSE(store.insert(file, {item}, std::nullopt).ok());  // already in inner
  EXPECT_EQ(*store.items(inner), (std::vector<MenuNodeId>{item, other}));

  // An index past the end yields an empty value, not a refusal; removing index 0 frees item to
  // join file.
  EXPECT_EQ(store.remove_at(inner, 5).value(), std::nullopt);
  EXPECT_EQ(store.remove_at(inner, 0).value(), item);
  ASSERT_TRUE(store.insert(file, {item}, std::nullopt).ok());  // free again
  EXPECT_FALSE(store.remove(inner, item).ok());

  // Releasing file empties bar and detaches inner and item, which can then go straight into bar.
  // release_owned_by drops every node made for "main".
  store.release(file);  // leaves bar; inner and item stay, without a menu
  EXPECT_TRUE(store.items(bar)->empty());
  EXPECT_TRUE(store.insert(bar, {inner, item}, std::nullopt).ok());
  store.release_owned_by("main");
  EXPECT_EQ(store.size(), 0u);
}

// Caps: at most 6 nodes, 3 items per parent, 2 levels, 4 bytes of text. "12345" is 5 bytes and
// four items exceed 3. The deep tree and an item under c exceed the depth, and a, b, c, d plus two
// items fill the 6 nodes.
TEST(MenuModel, Caps) {
  shell::areas::MenuLimits limits;
  limits.nodes = 6;
  limits.items = 3;
  limits.depth = 2;
  limits.text_bytes = 4;
  MenuStore store(limits);
  EXPECT_FALSE(store.create(MenuKind::Item, Json::parse(R"({"text": "12345"})"), "w").ok());
  EXPECT_FALSE(store
                   .create(MenuKind::Menu,
                           Json::parse(R"({"items": [{"kind": "MenuItem"}, {"kind": "MenuItem"},
                                           {"kind": "MenuItem"}, {"kind": "MenuItem"}]})"),
                           "w")
                   .ok());
  const Json deep = Json::parse(
      R"({"items": [{"kind": "Submenu", "items": [{"kind": "Submenu", "items": [
          {"kind": "MenuItem"}]}]}]})");
  EXPECT_FALSE(store.create(MenuKind::Menu, deep, "w").ok());
  const MenuNodeId a = made(store.create(MenuKind::Submenu, nullptr, "w"));
  const MenuNodeId b = made(store.create(MenuKind::Submenu, nullptr, "w"));
  const MenuNodeId c = made(store.create(MenuKind::Submenu, nullptr, "w"));
  ASSERT_TRUE(store.insert(a, {b}, std::nullopt).ok());
  ASSERT_TRUE(store.insert(b, {c}, std::nullopt).ok());
  const MenuNodeId d = made(store.create(MenuKind::Item, nullptr, "w"));
  EXPECT_FALSE(store.insert(c, {d}, std::nullopt).ok());  // a third level
  made(store.create(MenuKind::Item, nullptr, "w"));
  made(store.create(MenuKind::Item, nullptr, "w"));
  EXPECT_FALSE(store.create(MenuKind::Item, nullptr, "w").ok());  // the seventh node
  EXPECT_FALSE(store.set_text(d, "12345").ok());
  EXPECT_TRUE(store.set_text(d, "1234").ok());
}

// A successful change raises the generation. A bad accelerator and an icon on a Check item are
// both refused and leave it unchanged.
TEST(MenuModel, EveryChangeMovesTheGenerationAndAFailedOneDoesNot) {
  MenuStore store;
  const MenuNodeId item = made(store.create(MenuKind::Check, nullptr, "w"));
  auto before = store.generation();
  ASSERT_TRUE(store.set_checked(item, true).ok());
  EXPECT_GT(store.generation(), before);
  before = store.generation();
  EXPECT_FALSE(store.set_accelerator(item, "Ctrl+").ok());
  EXPECT_FALSE(store.set_icon(item, shell::areas::MenuIcon{{1, 2, 3, 4}, 1, 1}).ok());
  EXPECT_EQ(store.generation(), before);
}

// Aliases such as CmdOrCtrl, Option and esc become canonical names, modifiers print in the order
// Ctrl, Alt, Shift, and a trailing + becomes Plus. F0 and F25 are refused, as are a missing key, a
// key before a modifier, two keys, an unknown modifier and empty text.
TEST(Accelerator, ParsesTheUsualForms) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+k", "Ctrl+Shift+K"},
      {"commandorcontrol+alt+shift+F12", "Ctrl+Alt+Shift+F12"},
      {"Super+Space", "Super+Space"},
      {"Ctrl++", "Ctrl+Plus"},
      {"esc", "Escape"},
      {"Option+PageDown", "Alt+PageDown"},
      {"F25", nullptr},
      {"F0", nullptr},
      {"Ctrl+", nullptr},
      {"Ctrl", nullptr},
      {"K+Ctrl", nullptr},
      {"A+B", nullptr},
      {"Ctrl+Hyper+A", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = shell::areas::parse_accelerator(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed.ok());
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.message();
      EXPECT_EQ(shell::areas::accelerator_text(*parsed), c.canonical);
    }
  }
}

}  // namespace
