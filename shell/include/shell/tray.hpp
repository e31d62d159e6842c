// The notification-area icon with its menu, as a program's setup step builds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/image.hpp"
#include "shell/result.hpp"

namespace shell {

// A plain item of a tray menu. The id is what the menu handler receives.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // e.g. "<Control>q"; none for a tray menu
};

struct Menu {
  std::vector<MenuItem> items;
};

// Refuses an empty id, and an accelerator that does not parse.
Result<MenuItem> create_menu_item(AppHandle& app, std::string_view id, std::string_view text,
                                  bool enabled, std::optional<std::string_view> accelerator);
// Refuses two items with one id. The items keep their order.
Result<Menu> create_menu(AppHandle& app, std::vector<MenuItem> items);

using TrayMenuHandler = std::function<void(AppHandle&, std::string_view id)>;

// A description of a tray icon; build() shows it. Built icons stay for the life of the process.
class TrayIconBuilder {
 public:
  TrayIconBuilder() = default;
  // Copies the pixels: the image may go away afterwards.
  TrayIconBuilder& icon(const Image& image);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& on_menu_event(TrayMenuHandler handler);
  TrayIconBuilder& id(std::string id);  // default: generated

  // On the main thread, with the event loop's context. Result: the icon's id.
  Result<std::string> build(AppHandle& app);

 private:
  std::string id_;
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::optional<std::string> tooltip_;
  std::optional<Menu> menu_;
  TrayMenuHandler handler_;
};

// For tests in the same process: what the built menus hold, and activating one of their items
// as a click on it would.
namespace tray_testing {

struct ShownItem {
  std::string id;
  std::string label;
  bool enabled = false;
  bool separator = false;
  std::string accelerator;  // empty for none
};

struct ShownTray {
  std::string id;
  std::string title;      // what the indicator shows as title and tooltip
  std::string icon_path;  // the PNG written for the icon
  std::vector<ShownItem> items;
};

std::vector<ShownTray> built_trays();
// False when no built menu has an item with that id.
bool activate(std::string_view tray_id, std::string_view item_id);

}  // namespace tray_testing

}  // namespace shell
