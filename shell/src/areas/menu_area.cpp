// "plugin:menu|…" and "plugin:tray|…": the page's menus and tray icons. The model and the
// handles are the service's; the backend draws them.
#include "areas/area_args.hpp"
#include "areas/image_resource.hpp"
#include "areas/menu_service.hpp"
#include "areas/path.hpp"
#include "shell/args.hpp"

namespace shell::areas {
namespace {

// Turns a void result into a null answer or into its error.
Answer done(Result<void> r) {
  if (!r) return Answer(r.error());
  return answer(nullptr);
}

// Gets a page handle for a freshly created node; if that fails, the node is handed back with
// node_released before the error is answered. Otherwise the answer pairs the resource id with the
// id the store holds for the node.
Answer made(MenuService& service, const Invoke& call, MenuNodeId node) {
  auto rid = service.handle(call, node);
  if (!rid) {
    service.node_released(node);
    return Answer(rid.error());
  }
  return answer(Json::array({*rid, service.store().find(node)->id}));
}

// Three outcomes: the error, null when no node was found, or the node's summary for this page.
Answer optional_summary(MenuService& service, const Invoke& call,
                        Result<std::optional<MenuNodeId>> node) {
  if (!node) return Answer(node.error());
  if (!*node) return answer(nullptr);
  auto s = service.summary(call, **node);
  if (!s) return Answer(s.error());
  return answer(std::move(*s));
}

// Builds a MenuIcon from the pixels and size of the image the page holds as rid.
Result<MenuIcon> icon_of(const Invoke& call, ResourceId rid) {
  auto image = image_of(call, rid);
  if (!image) return image.error();
  return MenuIcon{(*image)->rgba, (*image)->width, (*image)->height};
}

// The menu every desktop knows: File, Edit, View, Window and Help.
Json default_menu() {
  // The result is the options map that store.create receives for create_default, with kind Menu;
  // each predefined item is named by its kind.
  const auto predefined = [](const char* item) {
    return Json{{"kind", "Predefined"}, {"item", item}};
  };
  const auto submenu = [](const char* text, Json items) {
    return Json{{"kind", "Submenu"}, {"text", text}, {"items", std::move(items)}};
  };
  return Json{
      {"items",
       {submenu("File", {predefined("CloseWindow"), predefined("Separator"), predefined("Quit")}),
        submenu("Edit",
                {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                 predefined("Copy"), predefined("Paste"), predefined("SelectAll")}),
        submenu("View", {predefined("Fullscreen")}),
        submenu("Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                           predefined("CloseWindow")}),
        submenu("Help", {predefined("About")})}}};
}

// A missing or null argument gives no point. Otherwise x and y must both be integers inside the
// i32 range. For example, {x: 10, y: 3000000000} is refused because y exceeds INT32_MAX, and {x:
// 1.5, y: 2} is refused because x is not an integer.
Result<std::optional<PixelPoint>> read_point_arg(const Invoke& call, std::string_view key) {
  auto member = find_optional_arg(call, key);
  if (!member) return member.error();
  if (*member == nullptr) return std::optional<PixelPoint>();
  const Json& v = **member;
  const auto coordinate = [&](const char* name) -> std::optional<std::int32_t> {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(name);
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    const auto n = it->get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(n);
  };
  auto x = coordinate("x");
  auto y = coordinate("y");
  if (!x || !y) {
    return make_error(
        invalid_args_text(call.command, key, invalid_type_text(v, "a point {x, y} of i32")));
  }
  return std::optional<PixelPoint>(PixelPoint{*x, *y});
}

// Serves commands on menu nodes through the MenuService. The store holds the nodes, the service
// turns page resource ids into nodes, and the service is told of each accepted edit.
class MenuArea final : public AreaPlugin {
 public:
  explicit MenuArea(std::shared_ptr<MenuService> service)
      : AreaPlugin("menu", service->host_ptr()), service_(std::move(service)) {}
  // Releasing this plugin closes the whole service.
  void release() override { service_->close(); }

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    MenuService& s = *service_;
    MenuStore& store = s.store();
    // create_default starts from default_menu with kind Menu and no icon. new replaces the kind
    // and options from its arguments.
    if (command == "new" || command == "create_default") {
      MenuKind kind = MenuKind::Menu;
      Json options = default_menu();
      std::optional<ResourceId> icon_rid;
      if (command == "new") {
        auto name = read_string_arg(call, "kind");
        if (!name) return Answer(name.error());
        auto k = menu_kind_from_name(*name);
        if (!k) {
          return Answer(make_error(invalid_args_text(
              call.command, "kind",
              "unknown menu kind " + describe_json_value(Json(*name)) +
                  ", expected Menu, Submenu, MenuItem, Check, Radio, Icon or Predefined")));
        }
        kind = *k;
        auto given = find_optional_arg(call, "options");
        if (!given) return Answer(given.error());
        // Absent or null options become an empty map.
        options = *given != nullptr ? **given : Json::object();
        if (!options.is_object()) {
          return Answer(make_error(
              invalid_args_text(call.command, "options", invalid_type_text(options, "a map"))));
        }
        // A null icon counts as absent. Only an Icon item may carry one, and its value must be an
        // unsigned number that fits a u32 resource id.
        if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
          if (kind != MenuKind::Icon) {
            return Answer(make_error(
                invalid_args_text(call.command, "options", "only an Icon item takes an icon")));
          }
          // The range is checked before get<ResourceId>, so a larger or signed number is refused
          // rather than narrowed.
          if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
            return Answer(make_error(invalid_args_text(
                call.command, "options", "`icon` must be the resource id of an image")));
          }
          icon_rid = it->get<ResourceId>();
        }
      }
      // The icon image is resolved before the node is created, so a bad rid fails the call with
      // nothing yet made.
      std::optional<MenuIcon> icon;
      if (icon_rid) {
        auto i = icon_of(call, *icon_rid);
        if (!i) return Answer(i.error());
        icon = std::move(*i);
      }
      // The calling window's label goes to create with the kind and options; a store error is
      // reported against options.
      auto node = store.create(kind, options, call.window_label);
      if (!node)
        return Answer(make_error(invalid_args_text(call.command, "options", node.message())));
      if (icon) {
        // If setting the icon fails, the created node is released before the error is answered.
        if (auto set = store.set_icon(*node, std::move(icon)); !set) {
          s.node_released(*node);
          return Answer(set.error());
        }
      }
      return made(s, call, *node);
    }
    if (command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp") {
      return std::nullopt;  // answered as another platform's before this
    }
    // Every remaining command acts on the node behind the page's rid. A rid that does not resolve
    // fails the call before the command is looked at.
    auto rid = read_u32_arg(call, "rid");
    if (!rid) return Answer(rid.error());
    auto node = s.node(call, *rid);
    if (!node) return Answer(node.error());
    if (command == "append" || command == "prepend" || command == "insert") {
      // The list may hold at most as many ids as MenuLimits allows items.
      auto items = read_u32_list_arg(call, "items", MenuLimits{}.items);
      if (!items) return Answer(items.error());
      std::vector<MenuNodeId> nodes;
      // Every item is resolved before the store is touched, so one bad id fails the whole call and
      // nothing is inserted.
      for (ResourceId item : *items) {
        auto n = s.node(call, item);
        if (!n) return Answer(make_error(invalid_args_text(call.command, "items", n.message())));
        nodes.push_back(*n);
      }
      // append leaves the position empty, prepend uses 0 and insert uses the given position.
      std::optional<std::size_t> at;
      if (command == "prepend") at = 0;
      if (command == "insert") {
        auto position = read_u32_arg(call, "position");
        if (!position) return Answer(position.error());
        at = *position;
      }
      auto inserted = store.insert(*node, nodes, at);
      // changed() runs only when the store accepted the edit, so a failed insert notifies nothing.
      if (inserted) s.changed();
      return done(inserted);
    }
    if (command == "remove") {
      auto item = read_u32_arg(call, "item");
      if (!item) return Answer(item.error());
      auto n = s.node(call, *item);
      if (!n) return Answer(make_error(invalid_args_text(call.command, "item", n.message())));
      auto removed = store.remove(*node, *n);
      if (removed) s.changed();
      return done(removed);
    }
    if (command == "remove_at") {
      auto position = read_u32_arg(call, "position");
      if (!position) return Answer(position.error());
      // The page gets a handle to what it took out, so that the item stays its own.
      auto items = store.items(*node);
      if (!items) return Answer(items.error());
      // A position past the end is not an error: the answer is null and nothing is removed. With 3
      // items, position 3 answers null.
      if (*position >= items->size()) return answer(nullptr);
      // The summary is made while the item is still listed. The removal result is dropped because
      // the position was just checked against the same list.
      auto kept = s.summary(call, (*items)[*position]);
      if (!kept) return Answer(kept.error());
      (void)store.remove_at(*node, *position);
      s.changed();
      return answer(std::move(*kept));
    }
    if (command == "items") {
      auto items = store.items(*node);
      if (!items) return Answer(items.error());
      Json out = Json::array();
      for (MenuNodeId item : *items) {
        auto summary = s.summary(call, item);
        if (!summary) return Answer(summary.error());
        out.push_back(std::move(*summary));
      }
      return answer(std::move(out));
    }
    if (command == "get") {
      auto id = read_string_arg(call, "id");
      if (!id) return Answer(id.error());
      return optional_summary(s, call, store.get(*node, *id));
    }
    if (command == "popup" || command == "set_as_window_menu" || command == "set_as_app_menu") {
      const MenuNode* n = store.find(*node);
      // Only Menu and Submenu nodes can be shown or attached; any other kind is refused, with the
      // rid named in the message.
      if (n->kind != MenuKind::Menu && n->kind != MenuKind::Submenu) {
        return Answer(make_error(invalid_args_text(
            call.command, "rid",
            "resource id " + std::to_string(*rid) + " is not a menu or submenu")));
      }
      // The app menu needs no window, so it is set before any target label is read.
      if (command == "set_as_app_menu") return done(s.set_app_menu(*node));
      auto label = read_target_label(call);
      if (!label) return Answer(label.error());
      if (command == "set_as_window_menu") return done(s.set_window_menu(*label, *node));
      // The point is optional; popup gets nullopt when none was given.
      auto at = read_point_arg(call, "at");
      if (!at) return Answer(at.error());
      return done(s.popup(*label, *node, *at));
    }
    // answer_value wraps the store's value as JSON or passes on its error.
    if (command == "text") return answer_value(store.text(*node));
    if (command == "is_enabled") return answer_value(store.is_enabled(*node));
    if (command == "is_checked") return answer_value(store.is_checked(*node));
    if (command == "set_text") {
      auto text = read_string_arg(call, "text");
      if (!text) return Answer(text.error());
      return changed(store.set_text(*node, *text));
    }
    if (command == "set_enabled") {
      auto enabled = read_bool_arg(call, "enabled");
      if (!enabled) return Answer(enabled.error());
      return changed(store.set_enabled(*node, *enabled));
    }
    if (command == "set_checked") {
      auto checked = read_bool_arg(call, "checked");
      if (!checked) return Answer(checked.error());
      return changed(store.set_checked(*node, *checked));
    }
    if (command == "set_accelerator") {
      auto accelerator = read_optional_string_arg(call, "accelerator");
      if (!accelerator) return Answer(accelerator.error());
      std::optional<std::string_view> a;
      // A null accelerator reaches the store as an empty optional.
      if (*accelerator) a = **accelerator;
      return changed(store.set_accelerator(*node, a));
    }
    if (command == "set_icon") {
      auto image = read_optional_u32_arg(call, "icon");
      if (!image) return Answer(image.error());
      std::optional<MenuIcon> icon;
      // A null icon passes an empty icon to set_icon. Otherwise the image is resolved, and its
      // failure is reported against icon.
      if (*image) {
        auto i = icon_of(call, **image);
        if (!i) return Answer(make_error(invalid_args_text(call.command, "icon", i.message())));
        icon = std::move(*i);
      }
      return changed(store.set_icon(*node, std::move(icon)));
    }
    return std::nullopt;
  }

 private:
  template <class T>
  static Answer answer_value(Result<T> r) {
    if (!r) return Answer(r.error());
    return answer(Json(*r));
  }
  // Like done, but tells the service of the change first when the store accepted it.
  Answer changed(Result<void> r) {
    if (r) service_->changed();
    return done(std::move(r));
  }

  std::shared_ptr<MenuService> service_;
};

// An absent or null text stays empty. A present text may have at most MenuLimits text_bytes bytes.
Result<std::optional<std::string>> read_text_or_null(const Invoke& call, std::string_view key) {
  auto text = read_optional_string_arg(call, key);
  if (!text) return text.error();
  if (*text && (*text)->size() > MenuLimits{}.text_bytes) {
    return make_error(invalid_args_text(
        call.command, key, "at most " + std::to_string(MenuLimits{}.text_bytes) + " bytes"));
  }
  return text;
}

// Serves the page's tray icons. Each tray carries a look: icon, menu, tooltip, title, visibility
// and icon directory. Setters edit a copy of the look and keep it only once the service shows it.
class TrayArea final : public AreaPlugin {
 public:
  explicit TrayArea(std::shared_ptr<MenuService> service)
      : AreaPlugin("tray", service->host_ptr()), service_(std::move(service)) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    MenuService& s = *service_;
    if (command == "new") return create(call);
    // Trays are found by their id, given or generated. get_by_id answers the tray's resource id or
    // null. remove_by_id closes that resource through the app and fails when no tray has the id.
    if (command == "get_by_id" || command == "remove_by_id") {
      auto id = read_string_arg(call, "id");
      if (!id) return Answer(id.error());
      PageTray* tray = s.tray_by_id(call, *id);
      if (command == "get_by_id") return answer(tray != nullptr ? Json(tray->rid) : Json(nullptr));
      if (tray == nullptr) {
        return Answer(
            make_error("this page has no tray icon with the id " + describe_json_value(Json(*id))));
      }
      if (call.app == nullptr) return Answer(make_error("the application is not available"));
      return done(call.app->close_resource(call, tray->rid));
    }
    auto rid = read_u32_arg(call, "rid");
    if (!rid) return Answer(rid.error());
    auto found = s.tray(call, *rid);
    if (!found) return Answer(found.error());
    PageTray& tray = **found;
    // Setters work on a copy, so an argument error leaves the tray's look untouched.
    TrayLook look = tray.look;
    if (command == "set_icon") {
      auto icon = read_icon(call, "icon");
      if (!icon) return Answer(icon.error());
      look.icon = std::move(*icon);
    } else if (command == "set_menu") {
      auto menu = read_menu(call, "menu");
      if (!menu) return Answer(menu.error());
      look.menu = *menu;
    } else if (command == "set_tooltip" || command == "set_title") {
      const std::string_view key = command == "set_tooltip" ? "tooltip" : "title";
      auto text = read_text_or_null(call, key);
      if (!text) return Answer(text.error());
      (key == "tooltip" ? look.tooltip : look.title) = text->value_or("");
    } else if (command == "set_visible") {
      auto visible = read_bool_arg(call, "visible");
      if (!visible) return Answer(visible.error());
      look.visible = *visible;
    } else if (command == "set_show_menu_on_left_click") {
      auto on_left = read_bool_arg(call, "onLeft");
      if (!on_left) return Answer(on_left.error());
      // Only true is accepted; it changes nothing, so it answers at once without showing the tray
      // again.
      if (!*on_left) {
        return Answer(make_error(call.command +
                                 ": false is not supported on this platform (the tray host "
                                 "shows the menu on any click)"));
      }
      return answer(nullptr);
    } else if (command == "set_temp_dir_path") {
      auto dir = read_temp_dir(call);
      if (!dir) return Answer(dir.error());
      look.icon_dir = std::move(*dir);
    } else {
      return std::nullopt;
    }
    // Kept only once it is shown as asked.
    TrayLook before = std::move(tray.look);
    tray.look = std::move(look);
    if (auto shown = s.show_tray(tray); !shown) {
      tray.look = std::move(before);
      (void)s.show_tray(tray);
      return Answer(shown.error());
    }
    return answer(nullptr);
  }

 private:
  // Checks that options is a map, then reads each option through an Invoke built from it, so
  // errors name the option keys.
  Answer create(Invoke& call) {
    auto given = find_optional_arg(call, "options");
    if (!given) return Answer(given.error());
    const Json options = *given != nullptr ? **given : Json::object();
    if (!options.is_object()) {
      return Answer(make_error(
          invalid_args_text(call.command, "options", invalid_type_text(options, "a map"))));
    }
    // The options are read as arguments of their own, with the same texts.
    Invoke inner;
    inner.command = call.command;
    inner.payload = options;
    inner.app = call.app;
    inner.page = call.page;
    inner.window_label = call.window_label;
    inner.local_page = call.local_page;
    TrayLook look;
    auto id = read_text_or_null(inner, "id");
    if (!id) return Answer(id.error());
    // A given id must be non-empty and at most MenuLimits id_bytes bytes.
    if (*id) {
      if ((*id)->empty() || (*id)->size() > MenuLimits{}.id_bytes) {
        return Answer(make_error(invalid_args_text(
            call.command, "id", "1 to " + std::to_string(MenuLimits{}.id_bytes) + " bytes")));
      }
      look.id = **id;
    } else {
      // With no id given, numbers are drawn from generated_ until the service knows no tray with
      // that id. The first try is keel-tray-1; if that exists, the next is keel-tray-2. Every try
      // advances the counter.
      for (std::uint64_t n = ++generated_;; n = ++generated_) {
        look.id = "keel-tray-" + std::to_string(n);
        if (!service_->has_tray(look.id)) break;
      }
    }
    auto icon = read_icon(inner, "icon");
    if (!icon) return Answer(icon.error());
    look.icon = std::move(*icon);
    auto menu = read_menu(inner, "menu");
    if (!menu) return Answer(menu.error());
    look.menu = *menu;
    // An absent tooltip or title becomes an empty string.
    for (const char* key : {"tooltip", "title"}) {
      auto text = read_text_or_null(inner, key);
      if (!text) return Answer(text.error());
      (std::string_view(key) == "tooltip" ? look.tooltip : look.title) = text->value_or("");
    }
    // tempDirPath is read only when given, so a remote page that leaves it out is not refused by
    // read_temp_dir's local-page rule.
    auto dir = find_optional_arg(inner, "tempDirPath");
    if (!dir) return Answer(dir.error());
    if (*dir != nullptr) {
      auto read = read_temp_dir(inner, "tempDirPath");
      if (!read) return Answer(read.error());
      look.icon_dir = std::move(*read);
    }
    // The id is copied before the look is moved into add_tray; the answer is [rid, id].
    const std::string made_id = look.id;
    auto rid = service_->add_tray(call, std::move(look));
    if (!rid) return Answer(rid.error());
    return answer(Json::array({*rid, made_id}));
  }

  // An absent or null value means no icon. Otherwise it names the page's image, whose sides must
  // each be at most kMaxTrayIconSide pixels; the image is copied into the result.
  Result<std::optional<DecodedImage>> read_icon(const Invoke& call, std::string_view key) {
    auto rid = read_optional_u32_arg(call, key);
    if (!rid) return rid.error();
    if (!*rid) return std::optional<DecodedImage>();
    auto image = image_of(call, **rid);
    if (!image) return make_error(invalid_args_text(call.command, key, image.message()));
    if ((*image)->width > kMaxTrayIconSide || (*image)->height > kMaxTrayIconSide) {
      return make_error(invalid_args_text(
          call.command, key,
          "a tray icon has sides of at most " + std::to_string(kMaxTrayIconSide) + " pixels"));
    }
    return std::optional<DecodedImage>(**image);
  }

  // An absent or null value means no menu. Otherwise the rid must resolve to a Menu or Submenu
  // node of the page.
  Result<std::optional<MenuNodeId>> read_menu(const Invoke& call, std::string_view key) {
    auto rid = read_optional_u32_arg(call, key);
    if (!rid) return rid.error();
    if (!*rid) return std::optional<MenuNodeId>();
    auto node = service_->node(call, **rid);
    if (!node) return make_error(invalid_args_text(call.command, key, node.message()));
    const MenuNode* n = service_->store().find(*node);
    if (n->kind != MenuKind::Menu && n->kind != MenuKind::Submenu) {
      return make_error(invalid_args_text(call.command, key, "not a menu or submenu"));
    }
    return std::optional<MenuNodeId>(*node);
  }

  // It chooses where the shell writes files: for the local pages only.
  Result<std::string> read_temp_dir(const Invoke& call, std::string_view key = "path") {
    // Checked before the argument is read, so a remote page is refused even when it passes null.
    if (!call.local_page) return make_error(call.command + " is for the local pages only");
    auto path = read_optional_string_arg(call, key);
    if (!path) return path.error();
    // Null gives an empty string, which set_temp_dir_path stores as the icon directory.
    if (!*path) return std::string();
    if (auto checked = check_path(**path); !checked || !is_absolute(**path)) {
      return make_error(invalid_args_text(
          call.command, key, checked ? "the path must be absolute" : checked.message()));
    }
    return std::move(**path);
  }

  std::shared_ptr<MenuService> service_;
  // The last number used for a generated tray id; it only counts up, across every tray this area
  // creates.
  std::uint64_t generated_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_menu_area(std::shared_ptr<MenuService> service) {
  return std::make_unique<MenuArea>(std::move(service));
}

std::unique_ptr<Plugin> make_tray_area(std::shared_ptr<MenuService> service) {
  return std::make_unique<TrayArea>(std::move(service));
}

}  // namespace shell::areas
