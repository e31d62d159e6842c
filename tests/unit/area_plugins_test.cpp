// The shell's own command areas over an in-memory host: which window a call reaches, the page's
// meeting windows, monitors, and the keys only other platforms have.
#include <gtest/gtest.h>

#include <map>

#include "areas/area_host.hpp"
#include "areas/path.hpp"
#include "shell/invoke.hpp"

namespace {

using shell::Json;
using namespace shell::areas;

// Stands in for a real window with fixed geometry: scale 2, an 800x600 inner size at (10, 20) and
// an 800x620 outer size at (10, 0). Only the title, visibility, resizability and a count of
// maximize toggles ever change, so a test can see what a command did by reading these fields
// afterwards.
class FakeWindow final : public AreaWindow {
 public:
  std::string title_text;
  bool visible = true;
  bool resizable = true;
  // Counts calls to toggle_maximize. The maximize test expects it to stay at 0 when the window may
  // not be resized, which shows the command stopped before it reached the window.
  int maximize_toggles = 0;
  std::string title() const override { return title_text; }
  bool dark() const override { return false; }
  double scale_factor() const override { return 2; }
  PixelPoint inner_position() const override { return {10, 20}; }
  PixelPoint outer_position() const override { return {10, 0}; }
  PixelSize inner_size() const override { return {800, 600}; }
  PixelSize outer_size() const override { return {800, 620}; }
  // Visible and Resizable follow the fields, Maximizable is always true, and every other flag
  // reads false.
  bool flag(WindowFlag f) const override {
    if (f == WindowFlag::Visible) return visible;
    if (f == WindowFlag::Resizable) return resizable;
    return f == WindowFlag::Maximizable;
  }
  shell::Result<void> show() override {
    visible = true;
    return {};
  }
  shell::Result<void> hide() override {
    visible = false;
    return {};
  }
  shell::Result<void> set_focus() override { return {}; }
  shell::Result<void> toggle_maximize() override {
    ++maximize_toggles;
    return {};
  }
  // With no current monitor, anything that depends on this window's monitor gets nothing back from
  // it.
  std::optional<Monitor> current_monitor() const override { return std::nullopt; }
  PixelPoint webview_position() const override { return {}; }
  PixelSize webview_size() const override { return {800, 600}; }
  bool devtools_enabled() const override { return false; }
  shell::Result<void> toggle_devtools() override { return {}; }
};

// Stands in for the desktop. Image decoding always fails. There are two monitors side by side:
// "left" is 1920x1080 at the origin, and "right" is 1280x1024 starting at x = 1920. The primary
// monitor is the first one, the cursor sits at (5, 6), and only the config directory is set.
class FakeDesktop final : public Desktop {
 public:
  shell::Result<DecodedImage> decode_image(const std::vector<std::uint8_t>&,
                                           std::uint32_t) const override {
    return shell::make_error("no decoder here");
  }
  // The primary_monitor test reads the fourth and fifth members back as the work area's position
  // and size, so left's work area is 1920x1040 at the origin.
  std::vector<Monitor> monitors() const override {
    return {{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1},
            {"right", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1}};
  }
  std::optional<Monitor> primary_monitor() const override { return monitors()[0]; }
  PixelPoint cursor_position() const override { return {5, 6}; }
  // Every other directory keeps its default. Only "config" is set, and the resolve_directory test
  // joins its path onto this one.
  SystemDirectories directories() const override {
    SystemDirectories d;
    d.config = "/home/u/.config";
    return d;
  }
};

// Holds the window map, a record of every window created and closed, and a switch that takes the
// desktop away. All the area plugins built in the fixture share this one host.
class FakeHost final : public AreaHost {
 public:
  // std::less<> lets window() look up a string_view label without building a std::string.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<shell::WindowDefinition> created;
  std::vector<std::string> closed;
  bool has_desktop = true;
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  // For an unknown label the error text is returned as the answer's value, and
  // CallsActOnTheCallersWindowOrAGrantedOne checks it word for word for meeting-9.
  shell::Result<AreaWindow*> window(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end())
      return shell::make_error("no window with the label " + std::string(label));
    return static_cast<AreaWindow*>(&it->second);
  }
  // Records the definition and adds a window under its label with the requested title, so later
  // calls from or to that label reach it.
  shell::Result<void> create_window(const shell::WindowDefinition& d) override {
    created.push_back(d);
    windows[d.label].title_text = d.title;
    return {};
  }
  shell::Result<void> close_window(std::string_view label) override {
    closed.emplace_back(label);
    windows.erase(windows.find(label));
    return {};
  }
  // With has_desktop off, every desktop-dependent command is expected to answer with exactly this
  // text.
  shell::Result<const Desktop*> desktop() const override {
    if (!has_desktop) return shell::make_error("the desktop is not available here");
    return static_cast<const Desktop*>(&desktop_);
  }
  std::string working_directory() const override { return "/work"; }
  // The one home origin is compared by scheme, host and port in the meeting-window cases: a
  // different port, http, or a different host is refused.
  std::vector<std::string> home_origins() const override { return {"https://app.example.com"}; }

  EventBus& events() override { return *bus_; }

 private:
  FakeDesktop desktop_;
  std::shared_ptr<EventBus> bus_ = std::make_shared<EventBus>();
};

// handled says whether the named area's plugin took the command. ok and value are filled in only
// when the resolver answers, so value stays null otherwise.
struct Outcome {
  bool handled = false;
  bool ok = false;
  Json value;
};

// Starts with two windows, "main" and "settings". The page_windows limit of 2 is the cap that
// refuses a third meeting window while two are open.
class AreaPlugins : public ::testing::Test {
 protected:
  AreaPlugins() : host_(std::make_shared<FakeHost>()) {
    host_->windows["main"].title_text = "Main";
    host_->windows["settings"].title_text = "Settings";
    AreaLimits limits;
    limits.page_windows = 2;
    plugins_ = make_area_plugins(host_, limits);
  }

  // Splits "area|command" at the first '|', sends the call as if from the window and webview
  // labelled from, and hands the command to every plugin whose name is the area. If no plugin has
  // that name, handled stays false. The result is read as soon as handle returns, so these tests
  // only see answers given during the call.
  Outcome call(const std::string& key, const char* args, const char* from = "main") {
    const std::string area = key.substr(0, key.find('|'));
    const std::string command = key.substr(key.find('|') + 1);
    Outcome out;
    shell::Invoke invoke;
    invoke.command = "plugin:" + key;
    invoke.payload = Json::parse(args);
    invoke.window_label = from;
    invoke.webview_label = from;
    // The grant reaches "main" and any window matching "meeting-*", but never "settings". That is
    // why calls that name "settings" are refused.
    for (const char* pattern : {"main", "meeting-*"}) {
      shell::CommandGrant grant;
      grant.window_patterns.push_back(shell::Glob::parse(pattern).value());
      invoke.grant.grants.push_back(grant);
    }
    invoke.resolver = shell::InvokeResolver([&](bool ok, std::string text) {
      out.ok = ok;
      out.value = Json::parse(text);
    });
    for (auto& p : plugins_) {
      if (p->name() == area) out.handled = p->handle(command, invoke);
    }
    return out;
  }

  std::shared_ptr<FakeHost> host_;
  std::vector<std::unique_ptr<shell::Plugin>> plugins_;
};

// A call with no label acts on the caller's own window. "settings" lies outside the grant, so it
// is refused and left unchanged. "meeting-9" passes the grant but does not exist, so the host's
// error comes back.
TEST_F(AreaPlugins, CallsActOnTheCallersWindowOrAGrantedOne) {
  EXPECT_EQ(call("window|title", "{}").value, "Main");
  EXPECT_EQ(call("window|inner_size", "{}").value.dump(), R"({"height":600,"width":800})");
  EXPECT_EQ(call("window|hide", "{}").value, nullptr);
  EXPECT_FALSE(host_->windows["main"].visible);
  EXPECT_FALSE(call("window|title", R"({"label": "settings"})").ok);
  EXPECT_FALSE(call("window|hide", R"({"label": "settings"})").ok);
  EXPECT_TRUE(host_->windows["settings"].visible);
  EXPECT_EQ(call("window|title", R"({"label": "meeting-9"})").value,
            "no window with the label meeting-9");
  // get_all_windows names only what the caller may reach.
  EXPECT_EQ(call("window|get_all_windows", "{}").value, Json::parse(R"(["main"])"));
  // A window that may not be resized is not maximized.
  host_->windows["main"].resizable = false;
  // The command still answers ok when the window is not resizable. It just never toggles.
  EXPECT_TRUE(call("window|internal_toggle_maximize", "{}").ok);
  EXPECT_EQ(host_->windows["main"].maximize_toggles, 0);
}

// Right covers x 1920 to 3199 and y 0 to 1023, so y = 1024 lies outside it. Left ends at x = 1919,
// so no monitor holds that point, nor (-1, 0). A fractional coordinate is refused rather than
// rounded.
TEST_F(AreaPlugins, MonitorsAndPoints) {
  EXPECT_EQ(call("window|available_monitors", "{}").value.size(), 2u);
  EXPECT_EQ(call("window|monitor_from_point", R"({"x": 1920, "y": 1023})").value["name"], "right");
  EXPECT_EQ(call("window|monitor_from_point", R"({"x": 1920, "y": 1024})").value, nullptr);
  EXPECT_EQ(call("window|monitor_from_point", R"({"x": -1, "y": 0})").value, nullptr);
  EXPECT_FALSE(call("window|monitor_from_point", R"({"x": 1.5, "y": 0})").ok);
  EXPECT_EQ(call("window|primary_monitor", "{}").value["workArea"].dump(),
            R"({"position":{"x":0,"y":0},"size":{"height":1040,"width":1920}})");
}

TEST_F(AreaPlugins, MeetingWindowsOnTheAppOriginWithinTheCap) {
  struct Case {
    const char* args;
    bool ok;
  };
  const Case cases[] = {
      {R"({"label": "meeting-1", "url": "https://app.example.com/m/1"})", true},
      {R"({"label": "meeting-1", "url": "https://app.example.com/m/1"})", false},  // open
      {R"({"label": "meeting-x", "url": "https://app.example.com:444/"})", false},
      {R"({"label": "meeting-x", "url": "https://evil.example/"})", false},
      {R"({"label": "meeting-x", "url": "http://app.example.com/"})", false},
      {R"({"label": "settings-2", "url": "index.html"})", false},
      {R"({"label": "meeting-x", "url": "keel://elsewhere/index.html"})", false},
      {R"({"label": "meeting-2", "url": "index.html",
           "options": {"devtools": true, "parent": "main", "dataDirectory": "/tmp/x"}})",
       true},
      {R"({"label": "meeting-3"})", false},  // the third at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome out = call("webview|create_webview_window", c.args);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.ok, c.ok) << out.value;
  }
  // Only the two accepted cases reached create_window.
  ASSERT_EQ(host_->created.size(), 2u);
  // What a page may not choose for its windows.
  EXPECT_FALSE(host_->created[1].devtools.has_value());
  EXPECT_FALSE(host_->created[1].parent.has_value());
  EXPECT_FALSE(host_->created[1].data_directory.has_value());
  // A meeting window reaches itself and main.
  EXPECT_EQ(call("window|title", R"({"label": "main"})", "meeting-1").value, "Main");
  // From main the reachable webviews are main, meeting-1 and meeting-2; settings stays outside the
  // grant, which leaves three.
  EXPECT_EQ(call("webview|get_all_webviews", "{}").value.size(), 3u);
}

// With the cap full, meeting-1 may not open meeting-3. It may not close "settings" either, since
// that is not granted. It may close itself by naming no label, and that frees room for meeting-2
// to open meeting-3.
TEST_F(AreaPlugins, ClosingAndWhatABackendWithoutADesktopAnswers) {
  // A meeting window may open another on the local pages once one has closed.
  ASSERT_TRUE(call("webview|create_webview_window", R"({"label": "meeting-1"})").ok);
  ASSERT_TRUE(call("webview|create_webview_window", R"({"label": "meeting-2"})").ok);
  const char* local = R"({"label": "meeting-3", "url": "keel://localhost/m.html"})";
  EXPECT_FALSE(call("webview|create_webview_window", local, "meeting-1").ok);
  EXPECT_FALSE(call("webview|webview_close", R"({"label": "settings"})", "meeting-1").ok);
  EXPECT_TRUE(call("webview|webview_close", "{}", "meeting-1").ok);
  EXPECT_TRUE(call("webview|create_webview_window", local, "meeting-2").ok);
  EXPECT_EQ(host_->closed, std::vector<std::string>{"meeting-1"});
  EXPECT_EQ(call("path|resolve_directory", R"({"directory": "config", "path": "x"})").value,
            join({"/home/u/.config", "x"}));

  // The arguments carry a directory and x and y, so a bad argument cannot be what fails each call.
  // The host's text is passed through unchanged.
  host_->has_desktop = false;
  for (const char* key : {"window|available_monitors", "window|primary_monitor",
                          "window|cursor_position", "path|resolve_directory"}) {
    SCOPED_TRACE(key);
    Outcome out = call(key, R"({"directory": "config", "x": 1, "y": 1})");
    EXPECT_TRUE(out.handled);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "the desktop is not available here");
  }
}

// A key another platform has is handled and answered with a "not supported" text. A key the area
// does not handle at all comes back unhandled. extname takes only the last extension, join refuses
// a non-array, and app|name fails without an application context.
TEST_F(AreaPlugins, OtherPlatformsKeysAndUnknownCommands) {
  Outcome scene = call("window|scene_identifier", "{}");
  EXPECT_TRUE(scene.handled);
  EXPECT_EQ(scene.value, "plugin:window|scene_identifier is not supported on this platform");
  EXPECT_FALSE(call("window|set_title", R"({"title": "x"})").handled);
  EXPECT_FALSE(call("webview|create_webview", "{}").handled);
  EXPECT_EQ(call("path|extname", R"({"path": "x.tar.gz"})").value, "gz");
  EXPECT_FALSE(call("path|join", R"({"paths": "a"})").ok);
  EXPECT_EQ(call("app|toolkit_version", "{}").ok, true);
  EXPECT_FALSE(call("app|name", "{}").ok);  // no context in this test
}

}  // namespace
