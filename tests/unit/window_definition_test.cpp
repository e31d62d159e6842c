#include "shell/window_definition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Json;
using shell::WindowDefinition;

WindowDefinition read_ok(const Json& options) {
  auto r = shell::read_window_definition(options);
  EXPECT_TRUE(r.ok()) << options.dump() << ": " << (r.ok() ? "" : r.message());
  return r.ok() ? r.value() : WindowDefinition{};
}

std::string read_error(const Json& options) {
  auto r = shell::read_window_definition(options);
  EXPECT_FALSE(r.ok()) << options.dump();
  return r.ok() ? "" : r.message();
}

TEST(WindowOptions, EmptyObjectGivesTheDefaults) {
  const WindowDefinition w = read_ok(Json::object());
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  ASSERT_TRUE(std::holds_alternative<shell::WindowUrl::Local>(w.url.value));
  EXPECT_EQ(std::get<shell::WindowUrl::Local>(w.url.value).path, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.title, shell::kDefaultWindowTitle);
  EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::Visible);
  EXPECT_EQ(w.scroll_bar_style, shell::ScrollBarStyle::Default);
  EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.prevent_overflow || w.theme || w.background_color || w.background_throttling ||
               w.window_effects || w.proxy_url || w.devtools || w.data_store_identifier ||
               w.traffic_light_position || w.additional_browser_args || w.user_agent);
}

struct Switch {
  std::vector<const char*> forms;
  bool WindowDefinition::*field;
  bool fallback;
};

TEST(WindowOptions, SwitchesInEveryForm) {
  const Switch switches[] = {
      {{"create"}, &WindowDefinition::create, true},
      {{"dragDropEnabled", "drag-drop-enabled"}, &WindowDefinition::drag_drop_enabled, true},
      {{"center"}, &WindowDefinition::center, false},
      {{"resizable"}, &WindowDefinition::resizable, true},
      {{"maximizable"}, &WindowDefinition::maximizable, true},
      {{"minimizable"}, &WindowDefinition::minimizable, true},
      {{"closable"}, &WindowDefinition::closable, true},
      {{"fullscreen"}, &WindowDefinition::fullscreen, false},
      {{"focus"}, &WindowDefinition::focus, true},
      {{"focusable"}, &WindowDefinition::focusable, true},
      {{"transparent"}, &WindowDefinition::transparent, false},
      {{"maximized"}, &WindowDefinition::maximized, false},
      {{"visible"}, &WindowDefinition::visible, true},
      {{"decorations"}, &WindowDefinition::decorations, true},
      {{"alwaysOnBottom", "always-on-bottom"}, &WindowDefinition::always_on_bottom, false},
      {{"alwaysOnTop", "always-on-top"}, &WindowDefinition::always_on_top, false},
      {{"visibleOnAllWorkspaces", "visible-on-all-workspaces"},
       &WindowDefinition::visible_on_all_workspaces,
       false},
      {{"contentProtected", "content-protected"}, &WindowDefinition::content_protected, false},
      {{"skipTaskbar", "skip-taskbar"}, &WindowDefinition::skip_taskbar, false},
      {{"hiddenTitle", "hidden-title"}, &WindowDefinition::hidden_title, false},
      {{"acceptFirstMouse", "accept-first-mouse"}, &WindowDefinition::accept_first_mouse, false},
      {{"shadow"}, &WindowDefinition::shadow, true},
      {{"incognito"}, &WindowDefinition::incognito, false},
      {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled"},
       &WindowDefinition::zoom_hotkeys_enabled,
       false},
      {{"browserExtensionsEnabled", "browser-extensions-enabled"},
       &WindowDefinition::browser_extensions_enabled,
       false},
      {{"useHttpsScheme", "use-https-scheme"}, &WindowDefinition::use_https_scheme, false},
      {{"javascriptDisabled", "javascript-disabled"},
       &WindowDefinition::javascript_disabled,
       false},
      {{"allowLinkPreview", "allow-link-preview"}, &WindowDefinition::allow_link_preview, true},
      {{"disableInputAccessoryView", "disable-input-accessory-view",
        "disable_input_accessory_view"},
       &WindowDefinition::disable_input_accessory_view,
       false},
      {{"generalAutofillEnabled", "general-autofill-enabled"},
       &WindowDefinition::general_autofill_enabled,
       true},
  };
  const WindowDefinition defaults = read_ok(Json::object());
  for (const auto& s : switches) {
    EXPECT_EQ(defaults.*s.field, s.fallback) << s.forms[0];
    for (const char* form : s.forms) {
      EXPECT_EQ(read_ok({{form, !s.fallback}}).*s.field, !s.fallback) << form;
      EXPECT_EQ(read_ok({{form, s.fallback}}).*s.field, s.fallback) << form;
      EXPECT_NE(read_error({{form, 1}}).find("expected a boolean, found a number"),
                std::string::npos)
          << form;
      EXPECT_NE(read_error({{form, nullptr}}).find("found null"), std::string::npos) << form;
    }
  }
}

TEST(WindowOptions, NumbersAndOptionalNumbers) {
  const std::pair<const char*, double WindowDefinition::*> plain[] = {
      {"width", &WindowDefinition::width}, {"height", &WindowDefinition::height}};
  for (const auto& [key, field] : plain) {
    EXPECT_EQ(read_ok({{key, 1280}}).*field, 1280) << key;
    EXPECT_EQ(read_ok({{key, 640.5}}).*field, 640.5) << key;
    EXPECT_NE(read_error({{key, "1280"}}).find("`" + std::string(key) + "`: expected a number"),
              std::string::npos);
  }
  const std::pair<std::vector<const char*>, std::optional<double> WindowDefinition::*> optional[] =
      {{{"x"}, &WindowDefinition::x},
       {{"y"}, &WindowDefinition::y},
       {{"minWidth", "min-width"}, &WindowDefinition::min_width},
       {{"minHeight", "min-height"}, &WindowDefinition::min_height},
       {{"maxWidth", "max-width"}, &WindowDefinition::max_width},
       {{"maxHeight", "max-height"}, &WindowDefinition::max_height}};
  for (const auto& [forms, field] : optional) {
    for (const char* form : forms) {
      EXPECT_EQ(read_ok({{form, -12.25}}).*field, -12.25) << form;
      EXPECT_FALSE((read_ok({{form, nullptr}}).*field).has_value()) << form;
      EXPECT_NE(read_error({{form, true}}).find("expected a number"), std::string::npos) << form;
    }
  }
}

TEST(WindowOptions, TextsAndOptionalTexts) {
  EXPECT_EQ(read_ok({{"label", "meeting-1"}}).label, "meeting-1");
  EXPECT_EQ(read_ok({{"title", "Hello"}}).title, "Hello");
  EXPECT_NE(read_error({{"title", nullptr}}).find("expected a string"), std::string::npos);
  const std::pair<std::vector<const char*>, std::optional<std::string> WindowDefinition::*>
      optional[] = {
          {{"userAgent", "user-agent"}, &WindowDefinition::user_agent},
          {{"windowClassname"}, &WindowDefinition::window_classname},
          {{"tabbingIdentifier", "tabbing-identifier"}, &WindowDefinition::tabbing_identifier},
          {{"additionalBrowserArgs", "additional-browser-args"},
           &WindowDefinition::additional_browser_args},
          {{"parent"}, &WindowDefinition::parent},
          {{"dataDirectory", "data-directory"}, &WindowDefinition::data_directory},
          {{"activityName", "activity-name"}, &WindowDefinition::activity_name},
          {{"createdByActivityName", "created-by-activity-name"},
           &WindowDefinition::created_by_activity_name},
          {{"requestedBySceneIdentifier", "requested-by-scene-identifier"},
           &WindowDefinition::requested_by_scene_identifier},
      };
  for (const auto& [forms, field] : optional) {
    for (const char* form : forms) {
      EXPECT_EQ(read_ok({{form, "v"}}).*field, "v") << form;
      EXPECT_FALSE((read_ok({{form, nullptr}}).*field).has_value()) << form;
      EXPECT_NE(read_error({{form, 3}}).find("expected a string"), std::string::npos) << form;
    }
  }
  // Only the camel-case form of the class name is accepted; other keys are ignored.
  EXPECT_FALSE(read_ok({{"window-classname", "c"}}).window_classname.has_value());
}

TEST(WindowOptions, AddressIsALocalPathOrAUrl) {
  const auto local = read_ok({{"url", "pages/settings.html"}});
  ASSERT_TRUE(std::holds_alternative<shell::WindowUrl::Local>(local.url.value));
  EXPECT_EQ(std::get<shell::WindowUrl::Local>(local.url.value).path, "pages/settings.html");

  const auto remote = read_ok({{"url", "HTTPS://App.Example:443/a/../b?q=1#f"}});
  ASSERT_TRUE(std::holds_alternative<shell::WindowUrl::External>(remote.url.value));
  const auto& url = std::get<shell::WindowUrl::External>(remote.url.value).url;
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host, "app.example");
  EXPECT_FALSE(url.port.has_value());
  EXPECT_EQ(url.path, "/b");
  EXPECT_EQ(url.query, "q=1");
  EXPECT_EQ(url.fragment, "f");

  // Text with a scheme must be a URL that parses.
  EXPECT_NE(read_error({{"url", "https://"}}).find("invalid window option `url`"),
            std::string::npos);
  EXPECT_NE(read_error({{"url", 5}}).find("expected a page path or a URL"), std::string::npos);
  EXPECT_NE(read_error({{"url", nullptr}}).find("found null"), std::string::npos);

  const auto proxy = read_ok({{"proxy-url", "http://127.0.0.1:3128"}});
  ASSERT_TRUE(proxy.proxy_url.has_value());
  EXPECT_EQ(proxy.proxy_url->port, 3128);
  EXPECT_FALSE(read_ok({{"proxyUrl", nullptr}}).proxy_url.has_value());
  EXPECT_FALSE(shell::read_window_definition({{"proxyUrl", "no url"}}).ok());
}

TEST(WindowOptions, ValuesOfTheirOwnKind) {
  // Themes and title-bar styles: any letter case; other texts fall back.
  EXPECT_EQ(read_ok({{"theme", "DaRk"}}).theme, shell::Theme::Dark);
  EXPECT_EQ(read_ok({{"theme", "light"}}).theme, shell::Theme::Light);
  EXPECT_EQ(read_ok({{"theme", "purple"}}).theme, shell::Theme::Light);
  EXPECT_FALSE(read_ok({{"theme", nullptr}}).theme.has_value());
  EXPECT_EQ(read_ok({{"titleBarStyle", "Overlay"}}).title_bar_style, shell::TitleBarStyle::Overlay);
  EXPECT_EQ(read_ok({{"title-bar-style", "TRANSPARENT"}}).title_bar_style,
            shell::TitleBarStyle::Transparent);
  EXPECT_EQ(read_ok({{"titleBarStyle", "visible"}}).title_bar_style, shell::TitleBarStyle::Visible);

  const auto margin = read_ok({{"prevent-overflow", {{"width", 10}, {"height", 20.5}}}});
  ASSERT_TRUE(margin.prevent_overflow.has_value());
  const auto& m = std::get<shell::OverflowMargin>(*margin.prevent_overflow);
  EXPECT_EQ(m.width, 10);
  EXPECT_EQ(m.height, 20.5);
  EXPECT_EQ(std::get<bool>(*read_ok({{"preventOverflow", true}}).prevent_overflow), true);

  const auto pos = read_ok({{"traffic-light-position", {{"x", 5}, {"y", 6}}}});
  EXPECT_EQ(pos.traffic_light_position->x, 5);
  EXPECT_EQ(pos.traffic_light_position->y, 6);

  const auto effects = read_ok({{"windowEffects",
                                 {{"effects", {"mica", "blur"}},
                                  {"state", "active"},
                                  {"radius", 8},
                                  {"color", "#102030"}}}});
  ASSERT_TRUE(effects.window_effects.has_value());
  EXPECT_EQ(effects.window_effects->effects, (std::vector<std::string>{"mica", "blur"}));
  EXPECT_EQ(effects.window_effects->state, "active");
  EXPECT_EQ(effects.window_effects->radius, 8);
  EXPECT_EQ(effects.window_effects->color->g, 0x20);

  EXPECT_EQ(read_ok({{"devtools", true}}).devtools, true);
  EXPECT_FALSE(read_ok({{"devtools", nullptr}}).devtools.has_value());

  const std::pair<const char*, shell::BackgroundThrottling> throttling[] = {
      {"disabled", shell::BackgroundThrottling::Disabled},
      {"suspend", shell::BackgroundThrottling::Suspend},
      {"throttle", shell::BackgroundThrottling::Throttle}};
  for (const auto& [text, value] : throttling) {
    EXPECT_EQ(read_ok({{"background-throttling", text}}).background_throttling, value);
  }
  EXPECT_EQ(read_ok({{"scroll-bar-style", "fluentOverlay"}}).scroll_bar_style,
            shell::ScrollBarStyle::FluentOverlay);

  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 16 + 1);
  EXPECT_EQ(read_ok({{"dataStoreIdentifier", id}}).data_store_identifier, id);
}

TEST(WindowOptions, ColoursInEveryNotation) {
  struct Case {
    Json value;
    std::uint8_t r, g, b, a;
  };
  const Case cases[] = {
      {"#ff8000", 255, 128, 0, 255},
      {"#FF800080", 255, 128, 0, 128},
      {"#f80", 255, 136, 0, 255},
      {"#f808", 255, 136, 0, 136},
      {{1, 2, 3}, 1, 2, 3, 255},
      {{1, 2, 3, 4}, 1, 2, 3, 4},
      {{{"red", 9}, {"green", 8}, {"blue", 7}}, 9, 8, 7, 255},
      {{{"red", 9}, {"green", 8}, {"blue", 7}, {"alpha", 6}}, 9, 8, 7, 6},
  };
  for (const auto& c : cases) {
    const auto w = read_ok({{"backgroundColor", c.value}});
    ASSERT_TRUE(w.background_color.has_value()) << c.value.dump();
    const auto& got = *w.background_color;
    EXPECT_EQ(std::vector<int>({got.r, got.g, got.b, got.a}),
              std::vector<int>({c.r, c.g, c.b, c.a}))
        << c.value.dump();
  }
}

TEST(WindowOptions, WrongValuesAreRefusedWithTheirKey) {
  const std::pair<Json, const char*> cases[] = {
      {{{"backgroundColor", "#12345"}}, "`backgroundColor`: expected a colour"},
      {{{"background-color", {256, 0, 0}}}, "`background-color`: expected a colour"},
      {{{"backgroundColor", {{"red", 1}}}}, "`backgroundColor`: expected a colour"},
      {{{"backgroundColor", "#gg0000"}}, "`backgroundColor`: expected a colour"},
      {{{"backgroundThrottling", "Suspend"}}, "`backgroundThrottling`: expected one of"},
      {{{"scrollBarStyle", "overlay"}}, "`scrollBarStyle`: expected one of"},
      {{{"scrollBarStyle", nullptr}}, "`scrollBarStyle`: expected one of"},
      {{{"dataStoreIdentifier", {1, 2, 3}}}, "`dataStoreIdentifier`: expected an array of 16"},
      {{{"preventOverflow", {{"width", 1}}}}, "`preventOverflow`: expected a boolean or an object"},
      {{{"trafficLightPosition", {1, 2}}}, "`trafficLightPosition`: expected an object"},
      {{{"windowEffects", {{"effects", "mica"}}}}, "`windowEffects`: expected an object"},
      {{{"theme", 1}}, "`theme`: expected a string"},
      {{{"titleBarStyle", false}}, "`titleBarStyle`: expected a string"},
      {{{"minWidth", 1}, {"min-width", 2}}, "duplicate field `minWidth`"},
      {{{"disable_input_accessory_view", true}, {"disableInputAccessoryView", false}},
       "duplicate field `disableInputAccessoryView`"},
  };
  for (const auto& [options, message] : cases) {
    EXPECT_NE(read_error(options).find(message), std::string::npos)
        << options.dump() << " -> " << read_error(options);
  }
  EXPECT_EQ(read_error(Json::array()), "window options must be a JSON object, found an array");
  EXPECT_EQ(read_error("main"), "window options must be a JSON object, found a string");
}

TEST(WindowOptions, UnknownKeysAreIgnored) {
  const auto w = read_ok({{"label", "x"}, {"notAnOption", {1, 2}}, {"Width", "wide"}});
  EXPECT_EQ(w.label, "x");
  EXPECT_EQ(w.width, 800);
}

}  // namespace
