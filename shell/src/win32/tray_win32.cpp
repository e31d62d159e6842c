// Tray icons in the notification area (NotifyIcon). Accelerators are kept on the items but a
// tray menu shows none: the notification area has no keyboard shortcuts of its own.
#include <memory>
#include <set>

#include "notify_icon.hpp"
#include "shell/tray.hpp"
#include "webview_window.hpp"

namespace shell {
namespace {

// Holds one built icon. The items field copies the menu so that tray_testing can list and activate
// items by id, and handler receives the app together with the clicked item's id.
struct BuiltTray {
  std::string id;
  std::string title;
  std::vector<MenuItem> items;
  AppHandle* app = nullptr;
  TrayMenuHandler handler;
  std::unique_ptr<win32::NotifyIcon> icon;
};

// Built icons live until the process ends.
std::vector<std::unique_ptr<BuiltTray>>& registry() {
  // The vector is allocated on the heap and never freed, so no static destructor runs on it. The
  // icon callbacks keep raw pointers into its entries.
  static auto* trays = new std::vector<std::unique_ptr<BuiltTray>>;
  return *trays;
}

std::string generated_id() {
  static unsigned next = 0;
  // The counter is pre-incremented from 0, so the first id is "keel-tray-1" and later ids only
  // rise within the process.
  return "keel-tray-" + std::to_string(++next);
}

// "<Control>q", "Ctrl+Q", "Alt+F4": modifiers, then one key.
bool accelerator_parses(std::string_view text) {
  // Only two things are checked: the text is non-empty, and it does not end in a separator.
  // "Ctrl+" and "<Control>" are rejected, "Ctrl+Q" is accepted, and the key itself is not
  // examined.
  if (text.empty()) return false;
  const char last = text.back();
  return last != '+' && last != '>';
}

}  // namespace

Result<MenuItem> create_menu_item(AppHandle&, std::string_view id, std::string_view text,
                                  bool enabled, std::optional<std::string_view> accelerator) {
  // Items are found by id, both in the click callback and in activate, so an empty id is refused.
  if (id.empty()) return make_error("a menu item needs an id");
  MenuItem item{std::string(id), std::string(text), enabled, std::nullopt};
  if (accelerator) {
    if (!accelerator_parses(*accelerator)) {
      return make_error("invalid accelerator for menu item " + item.id + ": " +
                        std::string(*accelerator));
    }
    item.accelerator = std::string(*accelerator);
  }
  return item;
}

Result<std::string> TrayIconBuilder::build(AppHandle& app) {
  // Each side must be between 1 and 1024, with exactly 4 bytes per pixel; a 16x16 image needs 1024
  // bytes. The size_t cast widens the value before the multiplication.
  if (width_ == 0 || height_ == 0 || width_ > 1024 || height_ > 1024 ||
      rgba_.size() != std::size_t{width_} * height_ * 4) {
    return make_error("the tray icon's image is not a valid RGBA image");
  }
  auto tray = std::make_unique<BuiltTray>();
  tray->id = id_.empty() ? generated_id() : id_;
  // An id that is given and a generated id are both checked. A duplicate fails before any native
  // icon is made.
  for (const auto& t : registry()) {
    if (t->id == tray->id) return make_error("a tray icon with the id " + tray->id + " exists");
  }
  tray->title = tooltip_.value_or("");
  tray->app = &app;
  tray->handler = handler_;
  std::vector<win32::NotifyMenuItem> items;
  if (menu_) {
    tray->items = menu_->items;
    for (const auto& item : menu_->items) {
      items.push_back({item.id, win32::wide(item.text), item.enabled});
    }
  }
  // The click callback keeps this raw pointer. Moving the unique_ptr into the registry does not
  // move the BuiltTray, and the registry never drops entries, so the pointer stays valid.
  BuiltTray* raw = tray.get();
  auto icon = win32::NotifyIcon::create(rgba_.data(), width_, height_, win32::wide(tray->title),
                                        std::move(items), [raw](const std::string& id) {
                                          if (raw->handler && raw->app != nullptr)
                                            raw->handler(*raw->app, id);
                                        });
  // On failure the BuiltTray is dropped and nothing is registered.
  if (!icon) return icon.error();
  tray->icon = std::move(*icon);
  std::string id = tray->id;
  registry().push_back(std::move(tray));
  return id;
}

namespace tray_testing {

// Returns a snapshot in build order, taken from the copied items rather than from the native icon.
std::vector<ShownTray> built_trays() {
  std::vector<ShownTray> out;
  for (const auto& t : registry()) {
    ShownTray shown{t->id, t->title, "", {}};
    for (const auto& item : t->items) {
      shown.items.push_back({item.id, item.text, item.enabled, false, ""});
    }
    out.push_back(std::move(shown));
  }
  return out;
}

// Acts like a menu click. It returns true only when a tray with this id has an enabled item with
// this id, and then runs the handler, if one is set, on the calling thread.
bool activate(std::string_view tray_id, std::string_view item_id) {
  for (const auto& t : registry()) {
    if (t->id != tray_id) continue;
    for (const auto& item : t->items) {
      if (item.id != item_id) continue;
      if (!item.enabled) return false;
      if (t->handler && t->app != nullptr) t->handler(*t->app, item.id);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace tray_testing

}  // namespace shell
