// The tray's portable half: menus and the builder's settings. Each backend builds the icon.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/tray.hpp"

namespace shell {

// Refuses two items with the same id, e.g. two "quit" items give "two menu items with the id
// quit". The set holds views into items, which stay in place until they are moved into the Menu.
Result<Menu> create_menu(AppHandle&, std::vector<MenuItem> items) {
  std::set<std::string_view> ids;
  for (const auto& item : items) {
    if (!ids.insert(item.id).second) return make_error("two menu items with the id " + item.id);
  }
  return Menu{std::move(items)};
}

// Each setter replaces what an earlier call set and returns the builder so that calls chain. The
// pixels are copied, so image need not outlive the builder.
TrayIconBuilder& TrayIconBuilder::icon(const Image& image) {
  rgba_.assign(image.rgba.begin(), image.rgba.end());
  width_ = image.width;
  height_ = image.height;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(TrayMenuHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::id(std::string id) {
  id_ = std::move(id);
  return *this;
}

}  // namespace shell
