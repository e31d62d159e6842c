// The menus and trays of every page: one MenuStore, the page's handles to its nodes and trays
// (resources of the page that made them), which window shows which menu bar, and what a click on
// an item does. The menu and tray areas share one service; backends draw through menu_canvas.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "areas/area_plugin.hpp"
#include "areas/menu_canvas.hpp"
#include "areas/menu_model.hpp"

namespace shell::areas {

inline constexpr std::size_t kMaxTraysPerPage = 4;
inline constexpr std::uint32_t kMaxTrayIconSide = 1024;
inline constexpr std::string_view kMenuEvent = "keel://menu-event";

struct PageTray {
  TrayLook look;
  std::string owner;  // the window whose page made it
  std::uint64_t page = 0;
  ResourceId rid = 0;
};

class MenuService : public std::enable_shared_from_this<MenuService> {
 public:
  explicit MenuService(std::shared_ptr<AreaHost> host) : host_(std::move(host)) {}

  MenuStore& store() { return store_; }
  const std::shared_ptr<AreaHost>& host_ptr() const { return host_; }

  // The node the page of call knows as rid.
  Result<MenuNodeId> node(const Invoke& call, ResourceId rid);
  // The page's handle to node: the one it has, or a new one.
  Result<ResourceId> handle(const Invoke& call, MenuNodeId node);
  // {rid, kind, id}
  Result<Json> summary(const Invoke& call, MenuNodeId node);

  Result<void> set_window_menu(const std::string& label, MenuNodeId menu);
  Result<void> set_app_menu(MenuNodeId menu);
  Result<void> popup(const std::string& label, MenuNodeId menu, std::optional<PixelPoint> at);

  // The tray the page of call knows as rid, or by its id.
  Result<PageTray*> tray(const Invoke& call, ResourceId rid);
  PageTray* tray_by_id(const Invoke& call, std::string_view id);
  bool has_tray(std::string_view id) const { return trays_.count(id) != 0; }
  Result<ResourceId> add_tray(const Invoke& call, TrayLook look);
  // Shows the tray as it is now.
  Result<void> show_tray(const PageTray& tray);

  // Something changed: what is shown follows once the current call is answered.
  void changed();
  // The application ends: nothing is drawn any more.
  void close() { closed_ = true; }

  // Called by the handles when the page lets go of them.
  void node_released(MenuNodeId node);
  void tray_released(const std::string& id);

 private:
  void redraw();
  void activated(MenuNodeId node, const std::string& window);
  MenuActivation activation(const std::string& window);

  std::shared_ptr<AreaHost> host_;
  MenuStore store_;
  std::map<MenuNodeId, ResourceId> handles_;
  std::map<std::string, MenuNodeId, std::less<>> window_menus_;
  std::optional<MenuNodeId> app_menu_;
  std::map<std::string, PageTray, std::less<>> trays_;
  bool redraw_pending_ = false;
  bool closed_ = false;
};

std::unique_ptr<Plugin> make_menu_area(std::shared_ptr<MenuService> service);
std::unique_ptr<Plugin> make_tray_area(std::shared_ptr<MenuService> service);

}  // namespace shell::areas
