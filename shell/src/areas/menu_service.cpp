/*
 * Connects the MenuStore to pages, windows and trays. Each node a page can reach gets one resource
 * handle, and dropping that handle releases the node together with the nodes below it that no
 * handle holds. Menus are shown through the host's WindowMenus and TrayCanvas. These are given
 * activation callbacks that lead back into activated, where check state, predefined actions and
 * the menu event are handled. Every change goes through changed(), which posts a single deferred
 * redraw to the host; redraw takes menus that are gone off windows and trays before the backends
 * follow the store.
 */
#include "areas/menu_service.hpp"

#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"

namespace shell::areas {
namespace {

// A page's handle to a menu node; letting go of it takes the node away, with the nodes inside it
// that the page holds no handle to.
struct MenuHandle final : Resource {
  // Holds the service weakly, so a handle that outlives the service releases nothing.
  MenuHandle(std::weak_ptr<MenuService> service, MenuNodeId node)
      : service(std::move(service)), node(node) {}
  ~MenuHandle() override {
    if (auto s = service.lock()) s->node_released(node);
  }
  std::weak_ptr<MenuService> service;
  MenuNodeId node;
};

struct TrayHandle final : Resource {
  TrayHandle(std::weak_ptr<MenuService> service, std::string id)
      : service(std::move(service)), id(std::move(id)) {}
  ~TrayHandle() override {
    if (auto s = service.lock()) s->tray_released(id);
  }
  std::weak_ptr<MenuService> service;
  std::string id;
};

Result<AppHandle*> app_of(const Invoke& call) {
  if (call.app == nullptr) return make_error("the application is not available");
  return call.app;
}

}  // namespace

// The resource must be a MenuHandle and its node must still be in the store; either failure gives
// the same error.
Result<MenuNodeId> MenuService::node(const Invoke& call, ResourceId rid) {
  auto app = app_of(call);
  if (!app) return app.error();
  auto held = (*app)->resource(call, rid);
  if (!held) return held.error();
  const auto* handle = dynamic_cast<const MenuHandle*>(held->get());
  if (handle == nullptr || store_.find(handle->node) == nullptr) {
    return make_error("resource id " + std::to_string(rid) + " is not a menu or menu item");
  }
  return handle->node;
}

// A node has at most one resource id: a second call returns the cached one without adding a
// resource.
Result<ResourceId> MenuService::handle(const Invoke& call, MenuNodeId node) {
  if (auto it = handles_.find(node); it != handles_.end()) return it->second;
  auto app = app_of(call);
  if (!app) return app.error();
  auto rid = (*app)->add_resource(call, std::make_shared<MenuHandle>(weak_from_this(), node));
  if (!rid) return rid.error();
  handles_[node] = *rid;
  return rid;
}

// Also makes the node's handle when it has none, so the page can refer to the node by rid
// afterwards.
Result<Json> MenuService::summary(const Invoke& call, MenuNodeId node) {
  const MenuNode* n = store_.find(node);
  if (n == nullptr) return make_error("no menu item " + std::to_string(node));
  auto rid = handle(call, node);
  if (!rid) return rid.error();
  return Json{{"id", n->id}, {"kind", std::string(menu_kind_name(n->kind))}, {"rid", *rid}};
}

// Works breadth first from node. A child goes with it only when no handle holds it, and the search
// stops at a held child, so that child keeps its own subtree. Parents are released before their
// children, so each child has lost its parent link before its turn.
void MenuService::node_released(MenuNodeId node) {
  handles_.erase(node);
  // The nodes below that no handle keeps go with it.
  std::vector<MenuNodeId> gone{node};
  for (std::size_t i = 0; i < gone.size(); ++i) {
    const MenuNode* n = store_.find(gone[i]);
    if (n == nullptr) continue;
    for (MenuNodeId child : n->items) {
      if (handles_.count(child) == 0) gone.push_back(child);
    }
  }
  for (MenuNodeId n : gone) store_.release(n);
  changed();
}

// The callback keeps the window label and a weak service, and does nothing once the service is
// gone.
MenuActivation MenuService::activation(const std::string& window) {
  return [weak = weak_from_this(), window](MenuNodeId node) {
    if (auto s = weak.lock()) s->activated(node, window);
  };
}

// Clicks after close, and clicks on unknown or disabled nodes, are dropped. n stays valid across
// set_checked, since that call changes only node fields, not the map.
void MenuService::activated(MenuNodeId node, const std::string& window) {
  if (closed_) return;
  const MenuNode* n = store_.find(node);
  if (n == nullptr || !n->enabled) return;
  switch (n->kind) {
    // Check toggles and Radio checks itself; both then fall through to the menu event like a plain
    // item.
    case MenuKind::Check:
      (void)store_.set_checked(node, !n->checked);
      changed();
      break;
    case MenuKind::Radio:
      (void)store_.set_checked(node, true);
      changed();
      break;
    // Predefined items act and return without the menu event. Quit exits the host and CloseWindow
    // closes the clicked window. The rest go to that window's act, with the configured product
    // name and version, falling back to the package's.
    case MenuKind::Predefined: {
      const PredefinedItem item = n->predefined;
      if (item == PredefinedItem::Separator) return;
      if (item == PredefinedItem::Quit) {
        host_->exit(0);
        return;
      }
      if (item == PredefinedItem::CloseWindow) {
        (void)host_->close_window(window);
        return;
      }
      auto menus = host_->window_menus(window);
      if (!menus) return;
      std::string name, version;
      if (const AppContext* context = host_->context()) {
        name = context->config.product_name.value_or(context->package_info.name);
        version = context->config.version.value_or(context->package_info.version.to_string());
      }
      (void)(*menus)->act(item, name, version);
      return;
    }
    default:
      break;
  }
  // The event carries the node's page-given id and is passed the node's owner.
  host_->events().emit(kMenuEvent, Json{{"id", n->id}}, n->owner);
}

// The window is recorded only after the backend shows the menu; from then on, set_app_menu leaves
// that window alone.
Result<void> MenuService::set_window_menu(const std::string& label, MenuNodeId menu) {
  auto menus = host_->window_menus(label);
  if (!menus) return menus.error();
  if (auto shown = (*menus)->set_menu_bar(store_, menu, activation(label)); !shown) return shown;
  window_menus_[label] = menu;
  return {};
}

// An error stops the loop: windows handled before it keep the new bar, while app_menu_ stays as it
// was.
Result<void> MenuService::set_app_menu(MenuNodeId menu) {
  // The windows open now that have no menu of their own.
  for (const std::string& label : host_->window_labels()) {
    if (window_menus_.count(label) != 0) continue;
    auto menus = host_->window_menus(label);
    if (!menus) return menus.error();
    if (auto shown = (*menus)->set_menu_bar(store_, menu, activation(label)); !shown) return shown;
  }
  app_menu_ = menu;
  return {};
}

Result<void> MenuService::popup(const std::string& label, MenuNodeId menu,
                                std::optional<PixelPoint> at) {
  auto menus = host_->window_menus(label);
  if (!menus) return menus.error();
  return (*menus)->popup(store_, menu, at, activation(label));
}

Result<PageTray*> MenuService::tray(const Invoke& call, ResourceId rid) {
  auto app = app_of(call);
  if (!app) return app.error();
  auto held = (*app)->resource(call, rid);
  if (!held) return held.error();
  const auto* handle = dynamic_cast<const TrayHandle*>(held->get());
  auto it = handle != nullptr ? trays_.find(handle->id) : trays_.end();
  if (it == trays_.end()) {
    return make_error("resource id " + std::to_string(rid) + " is not a tray icon");
  }
  return &it->second;
}

// Gives only a tray of the calling page; another page's tray with that id reads as absent.
PageTray* MenuService::tray_by_id(const Invoke& call, std::string_view id) {
  auto it = trays_.find(id);
  if (it == trays_.end() || it->second.page != call.page) return nullptr;
  return &it->second;
}

// The per-page count covers the trays of call.page, while ids must be unique across all pages. The
// tray is shown before it is recorded. If no resource can be made, tray_released takes it out of
// the map and off the backend again.
Result<ResourceId> MenuService::add_tray(const Invoke& call, TrayLook look) {
  auto app = app_of(call);
  if (!app) return app.error();
  std::size_t own = 0;
  for (const auto& [id, t] : trays_) own += t.page == call.page ? 1 : 0;
  if (own >= kMaxTraysPerPage) {
    return make_error("a page has at most " + std::to_string(kMaxTraysPerPage) + " tray icons");
  }
  if (trays_.count(look.id) != 0) {
    return make_error("a tray icon with the id \"" + look.id + "\" exists already");
  }
  auto canvas = host_->trays();
  if (!canvas) return canvas.error();
  PageTray tray{std::move(look), call.window_label, call.page, 0};
  if (auto shown = (*canvas)->show(store_, tray.look, activation(tray.owner)); !shown) {
    return shown.error();
  }
  const std::string id = tray.look.id;
  trays_.emplace(id, std::move(tray));
  auto rid = (*app)->add_resource(call, std::make_shared<TrayHandle>(weak_from_this(), id));
  if (!rid) {
    tray_released(id);
    return rid.error();
  }
  trays_.at(id).rid = *rid;
  return rid;
}

Result<void> MenuService::show_tray(const PageTray& tray) {
  auto canvas = host_->trays();
  if (!canvas) return canvas.error();
  return (*canvas)->show(store_, tray.look, activation(tray.owner));
}

void MenuService::tray_released(const std::string& id) {
  if (trays_.erase(id) == 0) return;
  if (auto canvas = host_->trays()) (*canvas)->remove(id);
}

// Coalesces changes: while one redraw is posted, further changes post nothing. Running it later on
// the host keeps backend calls out of the store calls that caused them.
void MenuService::changed() {
  if (redraw_pending_ || closed_) return;
  redraw_pending_ = true;
  host_->post([weak = weak_from_this()] {
    if (auto s = weak.lock()) s->redraw();
  });
}

void MenuService::redraw() {
  // Cleared first, so changes made during this redraw post a new one.
  redraw_pending_ = false;
  if (closed_) return;
  // Menus the pages let go of leave the windows and trays that showed them.
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    it = store_.find(it->second) == nullptr ? window_menus_.erase(it) : std::next(it);
  }
  if (app_menu_ && store_.find(*app_menu_) == nullptr) app_menu_.reset();
  for (const std::string& label : host_->window_labels()) {
    if (auto menus = host_->window_menus(label)) (*menus)->redraw(store_);
  }
  // A tray whose menu is gone is shown again without a menu before the trays' redraw.
  for (auto& [id, t] : trays_) {
    if (t.look.menu && store_.find(*t.look.menu) == nullptr) {
      t.look.menu.reset();
      (void)show_tray(t);
    }
  }
  if (auto canvas = host_->trays()) (*canvas)->redraw(store_);
}

}  // namespace shell::areas
