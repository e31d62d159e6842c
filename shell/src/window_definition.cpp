/*
 * Turns a JSON object of window options into a WindowDefinition, or into the first error met while
 * reading it. A Reader wraps the object; each of its calls looks up one option under its accepted
 * spellings (camelCase, kebab-case and sometimes more), checks the JSON type and writes the value
 * into its field of the definition. Options that are absent keep the WindowDefinition defaults.
 * Compound or enumerated options go through custom() with a lambda that parses the value. Reading
 * goes on after a failure, but only the first error is kept and returned in place of the
 * definition.
 */
#include "shell/window_definition.hpp"

#include <cctype>
#include <initializer_list>
#include <string_view>

#include "shell/args.hpp"

namespace shell {
namespace {

// Works byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text that begins with a scheme ("https:", "x-foo:") is meant as an address, not a path.
bool has_scheme(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Only JSON integers from 0 to 255 pass, so 1.5, -1 and 256 are all rejected. Unsigned and signed
// values are read separately so that a large unsigned value is not wrapped into a negative int64.
std::optional<std::uint8_t> byte_of(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > 255) return std::nullopt;
    return static_cast<std::uint8_t>(n);
  }
  const auto n = v.get<std::int64_t>();
  if (n < 0 || n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa"; [r, g, b] or [r, g, b, a]; {red, green, blue, alpha}.
std::optional<Color> color_of(const Json& v) {
  // Channels that the input does not give keep Color's defaults, so "#rgb" and three-element
  // arrays leave alpha at its default.
  Color c;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s[0] != '#') return std::nullopt;
    const std::string_view hex = std::string_view(s).substr(1);
    const bool short_form = hex.size() == 3 || hex.size() == 4;
    if (!short_form && hex.size() != 6 && hex.size() != 8) return std::nullopt;
    std::uint8_t* channels[] = {&c.r, &c.g, &c.b, &c.a};
    const std::size_t width = short_form ? 1 : 2;
    // For "#1a2b3c" the width is 2 and i runs 0, 1, 2; for "#fa0c" the width is 1 and i runs 0 to
    // 3.
    for (std::size_t i = 0; i * width < hex.size(); ++i) {
      int value = 0;
      for (std::size_t j = 0; j < width; ++j) {
        const auto d = hex_digit(hex[i * width + j]);
        if (!d) return std::nullopt;
        value = value * 16 + *d;
      }
      *channels[i] = static_cast<std::uint8_t>(short_form ? value * 17 : value);
    }
    return c;
  }
  if (v.is_array()) {
    if (v.size() != 3 && v.size() != 4) return std::nullopt;
    std::uint8_t* channels[] = {&c.r, &c.g, &c.b, &c.a};
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto b = byte_of(v[i]);
      if (!b) return std::nullopt;
      *channels[i] = *b;
    }
    return c;
  }
  if (v.is_object()) {
    const std::pair<const char*, std::uint8_t*> channels[] = {
        {"red", &c.r}, {"green", &c.g}, {"blue", &c.b}, {"alpha", &c.a}};
    for (const auto& [name, out] : channels) {
      const auto it = v.find(name);
      if (it == v.end()) {
        // Only alpha may be left out of the object form; a missing red, green or blue rejects the
        // colour.
        if (out == &c.a) continue;
        return std::nullopt;
      }
      const auto b = byte_of(*it);
      if (!b) return std::nullopt;
      *out = *b;
    }
    return c;
  }
  return std::nullopt;
}

// Reads typed options out of one JSON object into caller-owned fields and keeps the first error.
// The object must outlive the reader.
class Reader {
 public:
  explicit Reader(const Json& object) : object_(object) {}

  bool failed() const { return error_.has_value(); }
  Error error() const { return *error_; }

  // The member under any of its accepted forms. Two forms at once are a repeated key.
  const Json* find(std::initializer_list<std::string_view> forms) {
    const Json* found = nullptr;
    for (std::string_view form : forms) {
      const auto it = object_.find(form);
      if (it == object_.end()) continue;
      if (found != nullptr) {
        fail(std::string("duplicate field `") + std::string(*forms.begin()) + "`");
        return nullptr;
      }
      found = &*it;
      key_ = form;
    }
    return found;
  }

  // In the non-optional overloads a null value is a type error. In the optional overloads null
  // counts as absent and leaves out unchanged.
  void text(std::string& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        expected("a string", *v);
      }
    }
  }
  void text(std::optional<std::string>& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms); v != nullptr && !v->is_null()) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        expected("a string", *v);
      }
    }
  }
  void flag(bool& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        expected("a boolean", *v);
      }
    }
  }
  void flag(std::optional<bool>& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms); v != nullptr && !v->is_null()) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        expected("a boolean", *v);
      }
    }
  }
  // Integers and floats are both accepted and converted to double.
  void number(double& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms)) {
      if (v->is_number()) {
        out = v->get<double>();
      } else {
        expected("a number", *v);
      }
    }
  }
  void number(std::optional<double>& out, std::initializer_list<std::string_view> forms) {
    if (const Json* v = find(forms); v != nullptr && !v->is_null()) {
      if (v->is_number()) {
        out = v->get<double>();
      } else {
        expected("a number", *v);
      }
    }
  }

  // A value of its own kind: parse() returns false when the value does not fit.
  template <class F>
  void custom(std::initializer_list<std::string_view> forms, const char* what, F parse,
              bool null_is_absent = true) {
    // With null_is_absent false, null is passed to parse, and a parse that rejects it produces an
    // "expected ..., found ..." error.
    if (const Json* v = find(forms)) {
      if (null_is_absent && v->is_null()) return;
      if (!parse(*v)) expected(what, *v);
    }
  }

  void fail(std::string message) {
    // Later failures are dropped, so the error returned is always the first one met.
    if (!error_) error_ = make_error(std::move(message));
  }
  void fail_key(const std::string& message) {
    fail("invalid window option `" + std::string(key_) + "`: " + message);
  }

 private:
  void expected(const char* what, const Json& found) {
    fail_key(std::string("expected ") + what + ", found " + json_kind_text(found));
  }

  const Json& object_;
  std::string_view key_;
  std::optional<Error> error_;
};

}  // namespace

Result<WindowDefinition> read_window_definition(const Json& options) {
  if (!options.is_object()) {
    return make_error(std::string("window options must be a JSON object, found ") +
                      json_kind_text(options));
  }
  WindowDefinition w;
  Reader r(options);

  r.text(w.label, {"label"});
  r.flag(w.create, {"create"});
  // The url option passes false for null_is_absent, so a null url fails as "expected a page path
  // or a URL".
  r.custom(
      {"url"}, "a page path or a URL",
      [&](const Json& v) {
        if (!v.is_string()) return false;
        const auto& s = v.get_ref<const std::string&>();
        // Text without a scheme is stored unchanged as a local page path.
        if (!has_scheme(s)) {
          w.url.value = WindowUrl::Local{s};
          return true;
        }
        auto url = parse_url(s);
        if (!url) {
          // The parser's own message is reported under the key. Returning true keeps custom() from
          // adding a vaguer "expected" error on top of it.
          r.fail_key(url.message());
          return true;
        }
        w.url.value = WindowUrl::External{std::move(url).value()};
        return true;
      },
      false);
  r.text(w.user_agent, {"userAgent", "user-agent"});
  r.flag(w.drag_drop_enabled, {"dragDropEnabled", "drag-drop-enabled"});
  r.flag(w.center, {"center"});
  r.number(w.x, {"x"});
  r.number(w.y, {"y"});
  r.number(w.width, {"width"});
  r.number(w.height, {"height"});
  r.number(w.min_width, {"minWidth", "min-width"});
  r.number(w.min_height, {"minHeight", "min-height"});
  r.number(w.max_width, {"maxWidth", "max-width"});
  r.number(w.max_height, {"maxHeight", "max-height"});
  r.custom(
      {"preventOverflow", "prevent-overflow"}, "a boolean or an object with width and height",
      [&](const Json& v) {
        if (v.is_boolean()) {
          w.prevent_overflow = v.get<bool>();
          return true;
        }
        // The object form needs numeric width and height; other members are ignored.
        if (!v.is_object()) return false;
        const auto width = v.find("width");
        const auto height = v.find("height");
        if (width == v.end() || height == v.end() || !width->is_number() || !height->is_number()) {
          return false;
        }
        w.prevent_overflow = OverflowMargin{width->get<double>(), height->get<double>()};
        return true;
      });
  r.flag(w.resizable, {"resizable"});
  r.flag(w.maximizable, {"maximizable"});
  r.flag(w.minimizable, {"minimizable"});
  r.flag(w.closable, {"closable"});
  r.text(w.title, {"title"});
  r.flag(w.fullscreen, {"fullscreen"});
  r.flag(w.focus, {"focus"});
  r.flag(w.focusable, {"focusable"});
  r.flag(w.transparent, {"transparent"});
  r.flag(w.maximized, {"maximized"});
  r.flag(w.visible, {"visible"});
  r.flag(w.decorations, {"decorations"});
  r.flag(w.always_on_bottom, {"alwaysOnBottom", "always-on-bottom"});
  r.flag(w.always_on_top, {"alwaysOnTop", "always-on-top"});
  r.flag(w.visible_on_all_workspaces, {"visibleOnAllWorkspaces", "visible-on-all-workspaces"});
  r.flag(w.content_protected, {"contentProtected", "content-protected"});
  r.flag(w.skip_taskbar, {"skipTaskbar", "skip-taskbar"});
  r.text(w.window_classname, {"windowClassname"});
  r.custom({"theme"}, "a string", [&](const Json& v) {
    if (!v.is_string()) return false;
    // Matching ignores case, and any string other than "dark" selects Light, so "Dark" gives Dark
    // and "auto" gives Light.
    w.theme = lower(v.get_ref<const std::string&>()) == "dark" ? Theme::Dark : Theme::Light;
    return true;
  });
  r.custom(
      {"titleBarStyle", "title-bar-style"}, "a string",
      [&](const Json& v) {
        if (!v.is_string()) return false;
        const std::string s = lower(v.get_ref<const std::string&>());
        // Unknown strings select Visible. Null is not treated as absent here and is rejected.
        w.title_bar_style = s == "transparent" ? TitleBarStyle::Transparent
                            : s == "overlay"   ? TitleBarStyle::Overlay
                                               : TitleBarStyle::Visible;
        return true;
      },
      false);
  r.custom({"trafficLightPosition", "traffic-light-position"}, "an object with numbers x and y",
           [&](const Json& v) {
             if (!v.is_object()) return false;
             const auto x = v.find("x");
             const auto y = v.find("y");
             // Both x and y must be present and numeric; other members are ignored.
             if (x == v.end() || y == v.end() || !x->is_number() || !y->is_number()) return false;
             w.traffic_light_position = Position{x->get<double>(), y->get<double>()};
             return true;
           });
  r.flag(w.hidden_title, {"hiddenTitle", "hidden-title"});
  r.flag(w.accept_first_mouse, {"acceptFirstMouse", "accept-first-mouse"});
  r.text(w.tabbing_identifier, {"tabbingIdentifier", "tabbing-identifier"});
  r.text(w.additional_browser_args, {"additionalBrowserArgs", "additional-browser-args"});
  r.flag(w.shadow, {"shadow"});
  r.custom({"windowEffects", "window-effects"},
           "an object with effects, and optionally state, radius and color", [&](const Json& v) {
             // effects is required and must be an array of strings, possibly empty. state, radius
             // and color are optional, and null counts as absent for each. The field is set only
             // after every part has passed.
             if (!v.is_object()) return false;
             WindowEffects e;
             const auto effects = v.find("effects");
             if (effects == v.end() || !effects->is_array()) return false;
             for (const Json& item : *effects) {
               if (!item.is_string()) return false;
               e.effects.push_back(item.get<std::string>());
             }
             if (const auto s = v.find("state"); s != v.end() && !s->is_null()) {
               if (!s->is_string()) return false;
               e.state = s->get<std::string>();
             }
             if (const auto radius = v.find("radius"); radius != v.end() && !radius->is_null()) {
               if (!radius->is_number()) return false;
               e.radius = radius->get<double>();
             }
             if (const auto color = v.find("color"); color != v.end() && !color->is_null()) {
               // Uses the same colour forms as backgroundColor; an unreadable colour rejects the
               // whole option.
               e.color = color_of(*color);
               if (!e.color) return false;
             }
             w.window_effects = std::move(e);
             return true;
           });
  r.flag(w.incognito, {"incognito"});
  r.text(w.parent, {"parent"});
  r.custom({"proxyUrl", "proxy-url"}, "a URL", [&](const Json& v) {
    if (!v.is_string()) return false;
    auto url = parse_url(v.get_ref<const std::string&>());
    if (!url) {
      r.fail_key(url.message());
      return true;
    }
    w.proxy_url = std::move(url).value();
    return true;
  });
  r.flag(w.zoom_hotkeys_enabled, {"zoomHotkeysEnabled", "zoom-hotkeys-enabled"});
  r.flag(w.browser_extensions_enabled, {"browserExtensionsEnabled", "browser-extensions-enabled"});
  r.flag(w.use_https_scheme, {"useHttpsScheme", "use-https-scheme"});
  r.flag(w.devtools, {"devtools"});
  r.custom({"backgroundColor", "background-color"},
           "a colour (\"#rrggbb\", \"#rrggbbaa\", [r, g, b, a] or {red, green, blue, alpha})",
           [&](const Json& v) {
             // Whatever color_of returns is stored, so a rejected colour leaves the field empty as
             // well as failing.
             w.background_color = color_of(v);
             return w.background_color.has_value();
           });
  r.custom({"backgroundThrottling", "background-throttling"},
           "one of \"disabled\", \"suspend\", \"throttle\"", [&](const Json& v) {
             if (!v.is_string()) return false;
             const auto& s = v.get_ref<const std::string&>();
             // Matching here is case-sensitive, unlike theme and titleBarStyle, so "Suspend" is
             // rejected.
             if (s == "disabled") {
               w.background_throttling = BackgroundThrottling::Disabled;
             } else if (s == "suspend") {
               w.background_throttling = BackgroundThrottling::Suspend;
             } else if (s == "throttle") {
               w.background_throttling = BackgroundThrottling::Throttle;
             } else {
               return false;
             }
             return true;
           });
  r.flag(w.javascript_disabled, {"javascriptDisabled", "javascript-disabled"});
  r.flag(w.allow_link_preview, {"allowLinkPreview", "allow-link-preview"});
  // Three spellings are accepted, snake_case included; giving any two at once is a duplicate-field
  // error.
  r.flag(w.disable_input_accessory_view,
         {"disableInputAccessoryView", "disable-input-accessory-view",
          "disable_input_accessory_view"});
  r.text(w.data_directory, {"dataDirectory", "data-directory"});
  r.custom({"dataStoreIdentifier", "data-store-identifier"}, "an array of 16 bytes",
           [&](const Json& v) {
             // The array must have exactly 16 elements, each an integer from 0 to 255; anything
             // else rejects the whole identifier.
             if (!v.is_array() || v.size() != 16) return false;
             std::array<std::uint8_t, 16> id{};
             for (std::size_t i = 0; i < 16; ++i) {
               const auto b = byte_of(v[i]);
               if (!b) return false;
               id[i] = *b;
             }
             w.data_store_identifier = id;
             return true;
           });
  r.custom(
      {"scrollBarStyle", "scroll-bar-style"}, "one of \"default\", \"fluentOverlay\"",
      [&](const Json& v) {
        if (!v.is_string()) return false;
        const auto& s = v.get_ref<const std::string&>();
        // Case-sensitive, and null is rejected because null_is_absent is false.
        if (s == "default") {
          w.scroll_bar_style = ScrollBarStyle::Default;
        } else if (s == "fluentOverlay") {
          w.scroll_bar_style = ScrollBarStyle::FluentOverlay;
        } else {
          return false;
        }
        return true;
      },
      false);
  r.text(w.activity_name, {"activityName", "activity-name"});
  r.text(w.created_by_activity_name, {"createdByActivityName", "created-by-activity-name"});
  r.text(w.requested_by_scene_identifier,
         {"requestedBySceneIdentifier", "requested-by-scene-identifier"});
  r.flag(w.general_autofill_enabled, {"generalAutofillEnabled", "general-autofill-enabled"});

  // All options have been read by now, even after a failure; only the first error is returned and
  // the partly filled definition is dropped.
  if (r.failed()) return r.error();
  return w;
}

}  // namespace shell
