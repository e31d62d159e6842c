// "plugin:webview|…": the page's own "meeting-*" windows, and the web views' geometry.
#include <algorithm>

#include "areas/area_args.hpp"
#include "areas/area_plugin.hpp"
#include "areas/navigation_policy.hpp"
#include "backend.hpp"

namespace shell::areas {
namespace {

// Serves the webview commands: creating page windows, listing web views, closing them, and reading
// or toggling one window's web view state.
class WebviewArea final : public AreaPlugin {
 public:
  WebviewArea(std::shared_ptr<AreaHost> host, AreaLimits limits)
      : AreaPlugin("webview", std::move(host)), limits_(limits) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    if (command == "create_webview_window") return create(call);
    if (command == "get_all_webviews") {
      Json all = Json::array();
      for (const std::string& label : host().window_labels()) {
        // Only the caller's own window and the windows it has been granted are listed, and each
        // web view is reported under its window's label.
        if (label != call.window_label && !label_granted(call, label)) continue;
        all.push_back(Json{{"label", label}, {"windowLabel", label}});
      }
      return answer(std::move(all));
    }
    // Every other command is left unanswered by this area.
    if (command != "webview_close" && command != "webview_position" && command != "webview_size" &&
        command != "internal_toggle_devtools") {
      return std::nullopt;
    }
    if (command == "webview_close") {
      // Closing needs no native state: a window whose backend has none closes all the same.
      auto label = read_target_label(call);
      if (!label) return Answer(label.error());
      auto closed = host().close_window(*label);
      if (!closed) return Answer(closed.error());
      return answer(nullptr);
    }
    // The remaining three commands act on the window that target_window picks for the call.
    auto window = target_window(call);
    if (!window) return Answer(window.error());
    AreaWindow& w = **window;
    if (command == "webview_position") return answer(point_json(w.webview_position()));
    if (command == "webview_size") return answer(size_json(w.webview_size()));
    // Placeholder only: both branches below overwrite it.
    Result<void> done = make_error("");
    if (!w.devtools_enabled()) {
      done = make_error("the developer tools are not enabled for this window");
    } else {
      done = w.toggle_devtools();
    }
    if (!done) return Answer(done.error());
    return answer(nullptr);
  }

 private:
  Answer create(const Invoke& call) {
    auto definition = read_new_window(call);
    if (!definition) return Answer(definition.error());
    // The rules take the host's home origins rather than the config's windows, with the same asset
    // scheme as navigation_rules.
    NavigationRules rules;
    rules.home_origins = host().home_origins();
    rules.local_scheme = std::string(kAssetScheme);
    // Only an external address is vetted here; other kinds of window URL go on without this check.
    if (const auto* external = std::get_if<WindowUrl::External>(&definition->url.value)) {
      const std::string address = external->url.href();
      if (!is_home_address(address, rules) && !is_local_address(address, rules.local_scheme)) {
        return Answer(
            make_error("invalid args `url` for command `" + call.command +
                       "`: a window opens only the local pages or the application's own origin"));
      }
    }
    const std::vector<std::string> labels = host().window_labels();
    // Labels must be unique among the open windows.
    if (std::find(labels.begin(), labels.end(), definition->label) != labels.end()) {
      return Answer(make_error("a window with the label " + definition->label + " is open"));
    }
    // Only labels starting with kPageWindowPrefix count against the limit; windows with other
    // labels do not use it up.
    const auto open = std::count_if(labels.begin(), labels.end(), [](const std::string& label) {
      return label.starts_with(kPageWindowPrefix);
    });
    // With page_windows at 3 and three prefixed windows open, a fourth is refused.
    if (static_cast<std::size_t>(open) >= limits_.page_windows) {
      return Answer(make_error("at most " + std::to_string(limits_.page_windows) +
                               " windows may be open at once"));
    }
    // What the page cannot ask for: its own parent, profile or engine switches.
    definition->parent.reset();
    definition->data_directory.reset();
    definition->data_store_identifier.reset();
    definition->additional_browser_args.reset();
    definition->proxy_url.reset();
    definition->incognito = false;
    definition->javascript_disabled = false;
    definition->devtools.reset();
    // The host creates the window from the stripped definition, and its error is passed on
    // unchanged.
    auto created = host().create_window(*definition);
    if (!created) return Answer(created.error());
    return answer(nullptr);
  }

  AreaLimits limits_;
};

}  // namespace

std::unique_ptr<Plugin> make_webview_area(std::shared_ptr<AreaHost> host, AreaLimits limits) {
  return std::make_unique<WebviewArea>(std::move(host), limits);
}

}  // namespace shell::areas
