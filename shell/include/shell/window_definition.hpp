// One configured window, in the options that the window-options reader accepts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// A page address: a path of the embedded assets, or an external URL.
struct WindowUrl {
  // A path among the embedded assets; equality compares the path text exactly.
  struct Local {
    std::string path;
    bool operator==(const Local&) const = default;
  };
  // An external address already parsed into its parts, so equality compares the normalized parts
  // (lower-case scheme and host, resolved path) rather than the original text.
  struct External {
    Url url;
    bool operator==(const External&) const = default;
  };
  // With no address given, a window shows the embedded page index.html.
  std::variant<Local, External> value = Local{"index.html"};
  bool operator==(const WindowUrl&) const = default;
};

// The margin form of PreventOverflow; a default margin has both sides zero, which still differs
// from the switch form because the variant alternatives differ.
struct OverflowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const OverflowMargin&) const = default;
};
// Either a switch or a margin.
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Color {
  // Channels are bytes from 0 to 255; a default colour is opaque black.
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

// The title a window gets when its definition names none.
inline constexpr const char* kDefaultWindowTitle = "Keel App";

// Member initializers give a default-constructed definition: a window labelled main, 800 by 600,
// resizable, visible and decorated.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // x and y are optional independently, so a definition may carry one coordinate without the
  // other.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Three states: absent, a switch, or a margin, so absent and false are distinct values.
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = kDefaultWindowTitle;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // Optional rather than a plain bool, so an unset value stays distinguishable from an explicit
  // false.
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  // Exactly 16 bytes when present.
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  // Compares every member, variants by alternative and value and optionals by presence, so two
  // definitions that differ only in an unset versus an explicitly default-valued option are
  // unequal.
  bool operator==(const WindowDefinition&) const = default;
};

// The window-options reader: a JSON object to a WindowDefinition, defaults for what is absent.
Result<WindowDefinition> read_window_definition(const Json& options);

}  // namespace shell
