// The tray icon and its menu: built in this process through the program's setup step, and in a
// running program through a StatusNotifier host's D-Bus calls.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "fake_status_watcher.hpp"
#include "session_env.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "src/lib/run.hpp"
#include "tray_programs.hpp"

namespace {

using namespace e2e;
using shell::tray_testing::ShownItem;
using shell::tray_testing::ShownTray;

// ---- in this process ---------------------------------------------------------------------------

class RecordingWindow final : public shell::Window {
 public:
  std::string_view label() const override { return "main"; }
  // Records the call before checking fail_show, so a failed show still appears in calls; the
  // menu-event test uses this to see that focus is asked for even after show reports an error.
  shell::Result<void> show() override {
    calls.push_back("show");
    if (fail_show) return shell::make_error("cannot show");
    return {};
  }
  shell::Result<void> set_focus() override {
    calls.push_back("focus");
    return {};
  }
  std::vector<std::string> calls;
  bool fail_show = false;
};

class RecordingApp final : public shell::AppHandle {
 public:
  // Builds a 32 x 32 RGBA icon, 4 bytes per pixel and 4096 bytes in all. Each pixel's first two
  // channels vary with its index and alpha alternates 0 and 255, so a copy that alters any channel
  // shows up as differing bytes. For example, pixel 5 is {35, 1, 200, 255}.
  RecordingApp() {
    for (std::uint32_t i = 0; i < 32 * 32; ++i) {
      pixels.insert(pixels.end(), {std::uint8_t(i * 7), std::uint8_t(i >> 2), 200,
                                   std::uint8_t(i % 2 ? 255 : 0)});
    }
    icon = shell::Image{pixels, 32, 32};
  }
  // Returns main only while has_main is set, so a test can make the window look closed. Any other
  // label yields nullptr.
  shell::Window* get_window(std::string_view label) override {
    return label == "main" && has_main ? &main : nullptr;
  }
  // Records the code instead of ending anything, so a test can assert that quit asked for status
  // 0.
  void exit(int code) override { exit_codes.push_back(code); }
  const shell::Image* default_window_icon() const override { return &icon; }
  shell::StateRegistry& state() override { return state_; }
  shell::Result<void> register_plugin(std::unique_ptr<shell::Plugin>) override { return {}; }

  RecordingWindow main;
  bool has_main = true;
  std::vector<int> exit_codes;
  std::vector<std::uint8_t> pixels;
  shell::Image icon;

 private:
  shell::StateRegistry state_;
};

class TrayInProcess : public ::testing::Test {
 protected:
  // An ASSERT in SetUp ends the test before its body, so no tray test runs without a desktop
  // session and a working GTK.
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  // Searches every tray built so far in this process for the one with the given id, and returns a
  // copy of it or nullopt.
  static std::optional<ShownTray> tray(const std::string& id) {
    for (auto& t : shell::tray_testing::built_trays()) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  }
  DesktopSession session_;
};

TEST_F(TrayInProcess, SetupStepBuildsOpenAboveQuitWithTheIconAndTooltip) {
  RecordingApp app;
  // Counting the built trays before and after setup_app shows it added exactly one, which is then
  // the last entry.
  const auto before = shell::tray_testing::built_trays().size();
  ASSERT_TRUE(tarvok::setup_app(app).ok());
  auto trays = shell::tray_testing::built_trays();
  ASSERT_EQ(trays.size(), before + 1);
  const ShownTray& t = trays.back();
  EXPECT_EQ(t.title, "Tarvok");
  ASSERT_EQ(t.items.size(), 2u);
  // Fields in order: id, label, enabled, separator and accelerator, matching the checks below.
  const ShownItem expected[] = {{"show", "Open Tarvok", true, false, ""},
                                {"quit", "Quit Tarvok", true, false, ""}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(t.items[i].id, expected[i].id);
    EXPECT_EQ(t.items[i].label, expected[i].label);
    EXPECT_TRUE(t.items[i].enabled);
    EXPECT_FALSE(t.items[i].separator);
    EXPECT_EQ(t.items[i].accelerator, "");
  }

  // The icon is a copy of the default window icon, pixel for pixel.
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(t.icon_path.c_str(), &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  // Rows are compared through the pixbuf's rowstride, because its rows may be padded past 32 * 4
  // bytes, while app.pixels is packed at 128 bytes per row.
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* px = gdk_pixbuf_read_pixels(png);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32 * 4; ++x) {
      differing += px[y * stride + x] != app.pixels[std::size_t(y) * 32 * 4 + x];
    }
  }
  EXPECT_EQ(differing, 0);
  g_object_unref(png);
  // Private to the user: a host of the same user reads it, nobody else.
  auto perms =
      std::filesystem::status(std::filesystem::path(t.icon_path).parent_path()).permissions();
  // The directory holding the icon must grant nothing to group or others.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(TrayInProcess, MenuEventsActOnlyOnTheExactIds) {
  RecordingApp app;
  std::vector<shell::MenuItem> items;
  // Five near-miss ids come first: different case, a trailing space or newline, a prefix. Then
  // come the exact "show" and "quit". Each id is also the item's label.
  for (const char* id : {"Show", "show ", "sho", "SHOW", "quit\n", "show", "quit"}) {
    auto item = shell::create_menu_item(app, id, id, true, std::nullopt);
    ASSERT_TRUE(item.ok());
    items.push_back(*item);
  }
  auto menu = shell::create_menu(app, items);
  ASSERT_TRUE(menu.ok());
  shell::TrayIconBuilder builder;
  builder.icon(app.icon).tooltip("t").menu(*menu).on_menu_event(tarvok::on_tray_menu_event);
  auto id = builder.build(app);
  ASSERT_TRUE(id.ok()) << id.message();

  for (const char* other : {"Show", "show ", "sho", "SHOW", "quit\n"}) {
    // Each activation succeeds, because these are real, enabled items of the menu. The handler
    // must still ignore them, which is checked through the empty calls and exit codes below.
    ASSERT_TRUE(shell::tray_testing::activate(*id, other));
  }
  EXPECT_TRUE(app.main.calls.empty());
  EXPECT_TRUE(app.exit_codes.empty());

  ASSERT_TRUE(shell::tray_testing::activate(*id, "show"));
  EXPECT_EQ(app.main.calls, (std::vector<std::string>{"show", "focus"}));
  app.main.calls.clear();
  app.main.fail_show = true;  // focusing is still asked for
  ASSERT_TRUE(shell::tray_testing::activate(*id, "show"));
  EXPECT_EQ(app.main.calls, (std::vector<std::string>{"show", "focus"}));
  app.main.calls.clear();
  app.has_main = false;  // closed: nothing happens, nothing is reported
  ASSERT_TRUE(shell::tray_testing::activate(*id, "show"));
  EXPECT_TRUE(app.main.calls.empty());
  EXPECT_TRUE(app.exit_codes.empty());

  ASSERT_TRUE(shell::tray_testing::activate(*id, "quit"));
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST_F(TrayInProcess, BadDescriptionsAreRefusedAndDisabledItemsDoNotAct) {
  RecordingApp app;
  // An empty id and an accelerator that does not parse are refused at item creation, and a menu
  // holding the same item twice is refused at menu creation.
  EXPECT_FALSE(shell::create_menu_item(app, "", "x", true, std::nullopt).ok());
  EXPECT_FALSE(shell::create_menu_item(app, "a", "x", true, "<Bogus>").ok());
  auto a = shell::create_menu_item(app, "a", "Apple", true, "<Control>q");
  auto b = shell::create_menu_item(app, "b", "Banana", false, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(shell::create_menu(app, {*a, *a}).ok());

  shell::TrayIconBuilder broken;
  // Ten bytes for a 32 x 32 image that needs 4096, so build must fail.
  std::vector<std::uint8_t> short_pixels(10);
  broken.icon(shell::Image{short_pixels, 32, 32});
  EXPECT_FALSE(broken.build(app).ok());

  std::vector<std::string> seen;
  shell::TrayIconBuilder builder;
  builder.icon(app.icon)
      .menu(*shell::create_menu(app, {*a, *b}))
      .on_menu_event([&](shell::AppHandle&, std::string_view id) { seen.emplace_back(id); });
  auto id = builder.build(app);
  ASSERT_TRUE(id.ok());
  auto shown = tray(*id);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->items.size(), 2u);
  // The accelerator given as "<Control>q" is shown as "<Primary>q".
  EXPECT_EQ(shown->items[0].accelerator, "<Primary>q");
  EXPECT_FALSE(shown->items[1].enabled);
  // A disabled item and an unknown id both make activate return false and never reach the handler,
  // so only "a" is recorded.
  EXPECT_FALSE(shell::tray_testing::activate(*id, "b"));
  EXPECT_FALSE(shell::tray_testing::activate(*id, "nope"));
  EXPECT_TRUE(shell::tray_testing::activate(*id, "a"));
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// ---- a running program, through a StatusNotifier host ------------------------------------------

class TrayOverDbus : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    // at() throws if the session has no D-Bus address; the fake watcher then serves on that bus.
    watcher_.emplace(session_.env().at("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(watcher_->ok());
  }
  Child start(std::vector<std::string> extra = {}) {
    // argv[0] is the program path, followed by any extra arguments such as start_hidden.
    std::vector<std::string> argv = {GetParam().path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Child(argv, session_.env());
  }
  // The registered item of the program, with its menu's top level.
  std::optional<StatusItem> wait_for_item(Child& child) {
    // Waiting also stops when the child exits, so a program that dies fails fast instead of after
    // 30 s. The pump lets the watcher handle D-Bus traffic while it waits.
    bool registered =
        wait_until([&] { return !watcher_->items().empty() || child.poll().has_value(); }, 30000ms,
                   FakeStatusWatcher::pump);
    // A child that exited without registering gives nullopt. Otherwise the first registered item
    // is taken.
    if (!registered || watcher_->items().empty()) return std::nullopt;
    return watcher_->items().front();
  }
  // Re-reads the menu layout until it holds at least two visible entries or 5 s pass, and returns
  // the last read either way, so callers must check the count.
  std::vector<DbusMenuItem> visible_items(const StatusItem& item) {
    std::vector<DbusMenuItem> out;
    // The exported layout can trail the registration by a moment.
    wait_until(
        [&] {
          out.clear();
          if (auto layout = watcher_->menu_layout(item)) {
            for (auto& e : *layout) {
              if (e.visible) out.push_back(e);
            }
          }
          return out.size() >= 2;
        },
        5000ms, FakeStatusWatcher::pump);
    return out;
  }

  DesktopSession session_;
  std::optional<FakeStatusWatcher> watcher_;
};

TEST_P(TrayOverDbus, MenuShowsOpenAboveQuitAndQuitEndsWithStatusZero) {
  const Program& p = GetParam();
  Child child = start();
  auto item = wait_for_item(child);
  ASSERT_TRUE(item) << "no tray item registered; exit status " << child.poll().value_or(-1);
  EXPECT_EQ(watcher_->item_string_property(*item, "Title"), p.tooltip);
  EXPECT_EQ(watcher_->item_string_property(*item, "Status"), "Active");
  auto icon = watcher_->item_string_property(*item, "IconName");
  ASSERT_TRUE(icon);
  EXPECT_TRUE(std::filesystem::is_regular_file(*icon)) << *icon;

  auto items = visible_items(*item);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, p.show_label);
  EXPECT_EQ(items[1].label, p.quit_label);
  for (const auto& e : items) {
    EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_FALSE(e.separator) << e.label;
    EXPECT_FALSE(e.has_shortcut) << e.label;
  }

  // An event for an item the menu does not have changes nothing.
  watcher_->click(*item, 987654);
  // The condition never holds, so this simply pumps D-Bus for 300 ms, giving the program time to
  // act on the click or exit before it is polled.
  wait_until([] { return false; }, 300ms, FakeStatusWatcher::pump);
  EXPECT_FALSE(child.poll().has_value());

  // The program may end before its answer to the click is sent: only its exit status counts.
  watcher_->click(*item, items[1].id);
  // wait_for yields the child's exit status, which quit must make 0.
  EXPECT_EQ(child.wait_for(10000ms, FakeStatusWatcher::pump), 0);
  // The icon file goes with the program.
  EXPECT_FALSE(std::filesystem::exists(*icon));
}

TEST_P(TrayOverDbus, OpenShowsAndFocusesMain) {
  const Program& p = GetParam();
  // The fixture starts hidden with --hidden. A program with no such arguments starts shown.
  Child child = start(p.start_hidden);
  auto item = wait_for_item(child);
  ASSERT_TRUE(item);
  auto items = visible_items(*item);
  ASSERT_EQ(items.size(), 2u);
  Display* d = session_.display();
  std::vector<::Window> mains;
  ASSERT_TRUE(wait_until(
      [&] {
        mains = windows_of(d, child.pid(), p.title);
        return !mains.empty();
      },
      20000ms));
  // A program started shown must become viewable. One started hidden must exist as an X window,
  // which the fixture ensures by realizing it, but must not be viewable yet.
  if (p.start_hidden.empty()) {
    ASSERT_TRUE(wait_until([&] { return is_viewable(d, mains[0]); }, 30000ms));
  } else {
    EXPECT_FALSE(is_viewable(d, mains[0]));
  }
  // Focus is moved elsewhere first, so the check below proves the click gave focus to main rather
  // than finding it already there.
  FocusThief thief(d);
  thief.take();
  ASSERT_FALSE(has_focus(d, mains[0]));

  // items[0] is the open item, as the order check in the other test requires.
  ASSERT_TRUE(watcher_->click(*item, items[0].id));
  EXPECT_TRUE(wait_until([&] { return is_viewable(d, mains[0]) && has_focus(d, mains[0]); }, 5000ms,
                         FakeStatusWatcher::pump));
  // Opening the window must not end the program.
  EXPECT_FALSE(child.poll().has_value());
}

// One instance per program in tray_programs, named by program_name. The product appears only when
// its binary is built.
INSTANTIATE_TEST_SUITE_P(Programs, TrayOverDbus, ::testing::ValuesIn(tray_programs()),
                         [](const auto& info) { return program_name(info.param); });

}  // namespace
