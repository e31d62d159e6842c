// The arguments of the shell's own commands, the page's window labels, and the keys that only
// another platform can carry out.
#include <gtest/gtest.h>

#include <string>

#include "areas/area_args.hpp"
#include "areas/platform_only.hpp"

namespace {

using shell::Json;

// Builds a minimal Invoke: the command, the args parsed as a JSON payload and window label main.
// No grants are set, so tests that need them add their own.
shell::Invoke call_of(const char* command, const char* args) {
  shell::Invoke call;
  call.command = command;
  call.payload = Json::parse(args);
  call.window_label = "main";
  return call;
}

TEST(AreaArgs, ReadersAnswerWithTheArgumentErrorTexts) {
  // The u32 reader takes only integers from 0 to 4294967295. -1 and 2^32 = 4294967296 are refused
  // with the type-error text, while 2^32 - 1 passes.
  EXPECT_EQ(shell::areas::read_u32_arg(call_of("c", R"({"rid": -1})"), "rid").message(),
            "invalid args `rid` for command `c`: invalid type: integer `-1`, expected u32");
  EXPECT_EQ(shell::areas::read_u32_arg(call_of("c", R"({"rid": 4294967296})"), "rid").message(),
            "invalid args `rid` for command `c`: invalid type: integer `4294967296`, expected u32");
  EXPECT_EQ(*shell::areas::read_u32_arg(call_of("c", R"({"rid": 4294967295})"), "rid"),
            4294967295u);
  // A missing key gets its own text naming both the command and the key.
  EXPECT_EQ(shell::areas::read_u32_arg(call_of("c", "{}"), "rid").message(),
            "invalid args `rid` for command `c`: command c missing required key rid");
  // The i32 reader refuses any fraction but accepts the lowest value, -2147483648.
  EXPECT_EQ(shell::areas::read_i32_arg(call_of("c", R"({"x": 1.5})"), "x").message(),
            "invalid args `x` for command `c`: invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(*shell::areas::read_i32_arg(call_of("c", R"({"x": -2147483648})"), "x"), INT32_MIN);
  EXPECT_FALSE(shell::areas::read_optional_string_arg(call_of("c", R"({"ext": 1})"), "ext").ok());
  // For an optional string, null counts as absent, while a number is an error.
  EXPECT_FALSE(
      shell::areas::read_optional_string_arg(call_of("c", R"({"ext": null})"), "ext")->has_value());
  // A list is refused when an element is not a string, or when it has more items than the limit:
  // here 2 items against a limit of 1.
  EXPECT_EQ(shell::areas::read_string_list_arg(call_of("c", R"({"paths": ["a", 2]})"), "paths", 4)
                .message(),
            "invalid args `paths` for command `c`: invalid type: integer `2`, expected a sequence "
            "of strings");
  EXPECT_EQ(shell::areas::read_string_list_arg(call_of("c", R"({"paths": ["a", "b"]})"), "paths", 1)
                .message(),
            "invalid args `paths` for command `c`: at most 1 items");
  // 256 is one past the largest byte, so the list is refused.
  EXPECT_FALSE(shell::areas::read_bytes_arg(call_of("c", R"({"b": [0, 256]})"), "b", 9).ok());
  // A payload of raw bytes instead of a JSON object has no keys to look up, so even an optional
  // lookup fails.
  shell::Invoke bytes;
  bytes.command = "c";
  bytes.payload = std::vector<std::uint8_t>{1};
  EXPECT_FALSE(shell::areas::find_optional_arg(bytes, "x").ok());
}

TEST(AreaArgs, AnotherWindowOnlyWhenTheGrantsNameItsLabel) {
  // Each grant here carries one window glob; the call's grants decide which labels it may aim at.
  auto grant_pattern = [](const char* pattern) {
    shell::CommandGrant grant;
    grant.window_patterns.push_back(shell::Glob::parse(pattern).value());
    return grant;
  };
  struct Case {
    const char* args;
    const char* target;  // nullptr: refused
  };
  // No label, or a null label, aims at the calling window main. A string label must match one of
  // the grant globs, main or meeting-*, and a non-string label is refused.
  const Case cases[] = {
      {"{}", "main"},
      {R"({"label": null})", "main"},
      {R"({"label": "main"})", "main"},
      {R"({"label": "meeting-1"})", "meeting-1"},
      {R"({"label": "settings"})", nullptr},
      {R"({"label": 3})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    shell::Invoke call = call_of("plugin:window|show", c.args);
    call.grant.grants = {grant_pattern("main"), grant_pattern("meeting-*")};
    auto target = shell::areas::read_target_label(call);
    if (c.target == nullptr) {
      EXPECT_FALSE(target.ok());
    } else {
      ASSERT_TRUE(target.ok()) << target.message();
      EXPECT_EQ(*target, c.target);
    }
  }
}

TEST(AreaArgs, PageWindowsAreMeetingWindowsWithTheWindowOptions) {
  struct Case {
    std::string label;
    bool ok;
  };
  // A label is meeting- followed by 1 to 64 characters. The cases admit letters, digits, '_' and
  // '-', and refuse '.', '/', a non-ASCII letter, an uppercase prefix and any text before the
  // prefix.
  const Case labels[] = {
      {"meeting-1", true},
      {"meeting-Room_7-b", true},
      {"meeting-" + std::string(64, 'x'), true},
      {"meeting-" + std::string(65, 'x'), false},
      {"meeting-", false},
      {"main", false},
      {"Meeting-1", false},
      {"meeting-a.b", false},
      {"meeting-a/b", false},
      {"meeting-ä", false},
      {"xmeeting-1", false},
  };
  for (const Case& c : labels) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::areas::check_page_window_label(c.label).ok(), c.ok);
  }

  // The top-level label and url win over those inside options, while other options such as width
  // and title are taken from the options object.
  auto window = shell::areas::read_new_window(
      call_of("plugin:webview|create_webview_window",
              R"({"label": "meeting-1", "url": "https://app.example.com/m/1",
          "options": {"label": "main", "url": "other.html", "width": 640, "title": "Call"}})"));
  ASSERT_TRUE(window.ok()) << window.message();
  EXPECT_EQ(window->label, "meeting-1");
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->title, "Call");
  const auto* external = std::get_if<shell::WindowUrl::External>(&window->url.value);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->url.href(), "https://app.example.com/m/1");

  // Refused: a width that is not a number, options that are not an object, and a label outside the
  // meeting- form.
  EXPECT_FALSE(shell::areas::read_new_window(
                   call_of("c", R"({"label": "meeting-1", "options": {"width": "wide"}})"))
                   .ok());
  EXPECT_FALSE(shell::areas::read_new_window(call_of("c", R"({"label": "meeting-1",
                                                             "options": [1]})"))
                   .ok());
  EXPECT_FALSE(shell::areas::read_new_window(call_of("c", R"({"label": "main"})")).ok());
}

TEST(AreaArgs, RgbaPixelsMatchTheirSize) {
  // 1 by 2 pixels need 1 * 2 * 4 = 8 values.
  EXPECT_TRUE(shell::areas::read_rgba_args(
                  call_of("c", R"({"width": 1, "height": 2, "rgba": [1,2,3,4,5,6,7,8]})"))
                  .ok());
  // Each must be refused: too few values for the size, a zero width, large sizes with no pixels, a
  // value above 255, and pixels given as a string instead of an array.
  const char* bad[] = {
      R"({"width": 1, "height": 2, "rgba": [1,2,3,4]})",
      R"({"width": 0, "height": 2, "rgba": []})",
      R"({"width": 4097, "height": 1, "rgba": []})",
      R"({"width": 4096, "height": 4096, "rgba": []})",
      R"({"width": 1, "height": 1, "rgba": [1,2,3,300]})",
      R"({"width": 1, "height": 1, "rgba": "AQIDBA=="})",
  };
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    EXPECT_FALSE(shell::areas::read_rgba_args(call_of("c", args)).ok());
  }
}

TEST(PlatformOnlyKeys, AnswerAnErrorOnThePlatformsThatLackThem) {
  using shell::areas::Platform;
  struct Case {
    const char* key;
    bool on_linux;
    bool on_windows;
  };
  // Each case states whether the key can run on Linux and on Windows. Keys named for another
  // platform are unsupported on both, while set_temp_dir_path runs only on Linux.
  const Case cases[] = {
      {"plugin:tray|set_icon_as_template", false, false},
      {"plugin:tray|set_icon_with_as_template", false, false},
      {"plugin:menu|set_as_help_menu_for_nsapp", false, false},
      {"plugin:menu|set_as_windows_menu_for_nsapp", false, false},
      {"plugin:window|activity_name", false, false},
      {"plugin:window|scene_identifier", false, false},
      {"plugin:tray|set_temp_dir_path", true, false},
      {"plugin:menu|set_as_app_menu", true, true},
      {"plugin:tray|set_icon", true, true},
      {"plugin:window|title", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // unsupported_on yields a result that tests false when the key can run there, so negating it
    // gives true for a supported key.
    EXPECT_EQ(!shell::areas::unsupported_on(c.key, Platform::Linux), c.on_linux);
    EXPECT_EQ(!shell::areas::unsupported_on(c.key, Platform::Windows), c.on_windows);
  }
  // When the key cannot run, the result is the refusal text built from the key.
  EXPECT_EQ(shell::areas::unsupported_on("plugin:window|activity_name", Platform::Linux),
            "plugin:window|activity_name is not supported on this platform");
}

}  // namespace
