/*
 * Gives every command area one answering path and builds the whole set of areas over a single
 * host. handle screens platform-only commands, then lets the area's serve answer;
 * make_area_plugins hands each area the same host.
 */
#include "areas/area_plugin.hpp"

#include "areas/area_args.hpp"
#include "areas/menu_service.hpp"
#include "areas/platform_only.hpp"

namespace shell::areas {

// Platform-only commands are refused before serve runs, and still count as handled. When serve
// returns none, the command is left for another plugin; otherwise its value resolves the call, or
// its error text rejects it.
bool AreaPlugin::handle(std::string_view command, Invoke& call) {
  if (auto why = unsupported_on("plugin:" + name_ + "|" + std::string(command))) {
    call.resolver.reject(Json(*why));
    return true;
  }
  std::optional<Answer> answered = serve(command, call);
  if (!answered) return false;
  if (answered->ok()) {
    call.resolver.resolve(answered->value());
  } else {
    call.resolver.reject(Json(answered->message()));
  }
  return true;
}

// The label passes the grant check of read_target_label before the host is asked for its window.
Result<AreaWindow*> AreaPlugin::target_window(const Invoke& call) {
  auto label = read_target_label(call);
  if (!label) return label.error();
  return host_->window(*label);
}

Json point_json(PixelPoint point) {
  return Json{{"x", point.x}, {"y", point.y}};
}

Json size_json(PixelSize size) {
  return Json{{"height", size.height}, {"width", size.width}};
}

Json monitor_json(const Monitor& m) {
  Json out = Json::object();
  out["name"] = m.name;
  out["position"] = point_json(m.position);
  out["size"] = size_json(m.size);
  // workArea nests the work position and size in the same point and size shapes as the monitor's
  // own.
  out["workArea"] =
      Json{{"position", point_json(m.work_position)}, {"size", size_json(m.work_size)}};
  out["scaleFactor"] = m.scale_factor;
  return out;
}

std::vector<std::unique_ptr<Plugin>> make_area_plugins(std::shared_ptr<AreaHost> host,
                                                       AreaLimits limits) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(make_app_area(host));
  out.push_back(make_event_area(host));
  out.push_back(make_image_area(host));
  // One service: a tray shows the menus the menu area makes.
  auto menus = std::make_shared<MenuService>(host);
  out.push_back(make_menu_area(menus));
  out.push_back(make_tray_area(menus));
  out.push_back(make_path_area(host));
  out.push_back(make_window_area(host));
  out.push_back(make_webview_area(host, limits));
  return out;
}

}  // namespace shell::areas
