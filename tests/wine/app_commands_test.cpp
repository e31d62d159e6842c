// The page's commands on Windows itself (Wine on the run's own Xvfb), called the way the shell
// calls them: monitors as the system reports them, remote input as it reaches the cursor and the
// low-level hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hook_recorder.hpp"
#include "os/os.hpp"
#include "screen.hpp"
#include "src/screen/screen_state.hpp"
#include "support/headless_app.hpp"

namespace {

using shell::Json;
using wine_test::HookEvent;
using wine_test::HookRecorder;

using testsupport::Answer;

class AppCommands : public ::testing::Test {
 protected:
  // A synchronous command answers before the dispatcher returns.
  Answer run(std::string command, Json args = Json::object()) {
    return testsupport::call_sync(app_, std::move(command), std::move(args));
  }

  Answer inject(Json event) { return run("inject_input", Json{{"event", std::move(event)}}); }

  static POINT cursor() {
    POINT p{};
    EXPECT_TRUE(GetCursorPos(&p));
    return p;
  }

  testsupport::HeadlessApp app_;
};

TEST_F(AppCommands, ListMonitorsAnswersOnePrimaryMonitorAtTheOrigin) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (auto xvfb = wine_test::xvfb_screen_size()) {
    EXPECT_EQ(width, xvfb->first);
    EXPECT_EQ(height, xvfb->second);
  }
  const Answer a = run("list_monitors");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "[{\"index\":0,\"x\":0,\"y\":0,\"width\":" + std::to_string(width) +
                        ",\"height\":" + std::to_string(height) + ",\"isPrimary\":true}]");
}

TEST_F(AppCommands, RequestPermissionsAnswersNull) {
  // Windows asks no permission for synthetic input: creating a simulator is all there is.
  const Answer a = run("request_permissions");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
}

TEST_F(AppCommands, MovesLandOnThePointTheyName) {
  const double width = GetSystemMetrics(SM_CXSCREEN);
  const double height = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    const char* what;
    std::optional<Json> shared;  // set_shared_monitor's arguments, or none (primary display)
    double x, y;
    double want_x, want_y;
  };
  const Case cases[] = {
      {"centre of the primary display", std::nullopt, 0.5, 0.5, std::round(width / 2),
       std::round(height / 2)},
      {"outside 0..1 is clamped; 1 is the last row", std::nullopt, -0.3, 1.7, 0, height - 1},
      {"centre of a shared rectangle", Json{{"x", 100}, {"y", 50}, {"width", 400}, {"height", 300}},
       0.5, 0.5, 300, 200},
      {"corner of a shared rectangle", Json{{"x", 100}, {"y", 50}, {"width", 400}, {"height", 300}},
       0.0, 1.0, 100, 349},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer set = c.shared ? run("set_shared_monitor", *c.shared) : Answer{true, "null"};
    ASSERT_TRUE(set.ok) << set.text;
    const Answer a = inject({{"kind", "move"}, {"x", c.x}, {"y", c.y}});
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    // The move is sent with the normalisation of the absolute range over the virtual desktop;
    // Wine scales it back with rounding of its own, so a pixel either way is still exact.
    const POINT p = cursor();
    EXPECT_LE(std::abs(p.x - c.want_x), 1) << p.x;
    EXPECT_LE(std::abs(p.y - c.want_y), 1) << p.y;
  }
}

TEST_F(AppCommands, RemoteActionsArriveAtTheLowLevelHooks) {
  HookRecorder hooks;
  ASSERT_TRUE(hooks.installed());

  ASSERT_EQ(inject({{"kind", "click"}, {"x", 0.25}, {"y", 0.25}, {"button", "right"}}).text,
            "null");
  ASSERT_EQ(inject({{"kind", "scroll"}, {"x", 0.5}, {"y", 0.5}, {"dy", 2}}).text, "null");
  std::vector<HookEvent> mouse = hooks.wait_for_kind(false, 5);
  ASSERT_EQ(mouse.size(), 5u);
  const WPARAM want[] = {WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_MOUSEWHEEL};
  for (std::size_t i = 0; i < mouse.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mouse[i].message, want[i]);
    EXPECT_TRUE(mouse[i].flags & LLMHF_INJECTED);
    // The pointer move carries no extra-info; what the simulator sends carries 100.
    EXPECT_EQ(mouse[i].extra, mouse[i].message == WM_MOUSEMOVE ? 0u : 100u);
  }
  // The button acts where the move put the pointer.
  EXPECT_EQ(mouse[1].pt.x, mouse[0].pt.x);
  EXPECT_EQ(mouse[1].pt.y, mouse[0].pt.y);
  EXPECT_EQ(static_cast<short>(HIWORD(mouse[4].mouse_data)), -240);

  ASSERT_EQ(inject({{"kind", "key"}, {"action", "down"}, {"code", "ArrowUp"}}).text, "null");
  ASSERT_EQ(inject({{"kind", "key"}, {"action", "up"}, {"code", "ArrowUp"}}).text, "null");
  ASSERT_EQ(inject({{"kind", "langtoggle"}}).text, "null");
  std::vector<HookEvent> keys = hooks.wait_for_kind(true, 4);
  ASSERT_EQ(keys.size(), 4u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].message, i % 2 == 0 ? WM_KEYDOWN : WM_KEYUP);
    EXPECT_EQ(static_cast<bool>(keys[i].flags & LLKHF_UP), i % 2 == 1);
    EXPECT_TRUE(keys[i].flags & LLKHF_INJECTED);
    EXPECT_EQ(keys[i].extra, 100u);
  }
  // ArrowUp goes by scan code: E0 48, i.e. 0x48 with the extended flag (Wine reports no
  // virtual key for a scan-code-only event, so none is checked).
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(keys[i].scan, 0x48u) << i;
    EXPECT_TRUE(keys[i].flags & LLKHF_EXTENDED) << i;
  }
  // The language toggle goes by virtual key, without the extended flag.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(keys[i].vk, static_cast<DWORD>(VK_HANGUL)) << i;
    EXPECT_FALSE(keys[i].flags & LLKHF_EXTENDED) << i;
  }
  // Nothing but the key events above: no pointer move came with the keys.
  EXPECT_EQ(hooks.wait_for_kind(false, 6, std::chrono::milliseconds(100)).size(), 5u);
}

TEST_F(AppCommands, HeldKeysAreReleasedWhenTheirThreadEnds) {
  HookRecorder hooks;
  ASSERT_TRUE(hooks.installed());

  // The thread allocates after pressing, as a real one would: storage freed too early at thread
  // end gets reused and the releases go out with wrong fields, or not at all.
  std::thread page_thread([this] {
    EXPECT_EQ(inject({{"kind", "key"}, {"action", "down"}, {"code", "KeyA"}}).text, "null");
    EXPECT_EQ(inject({{"kind", "key"}, {"action", "down"}, {"code", "ArrowUp"}}).text, "null");
    std::vector<std::string> churn(64, std::string(48, 'x'));
  });
  page_thread.join();

  const std::vector<HookEvent> keys = hooks.wait_for_kind(true, 4);
  ASSERT_EQ(keys.size(), 4u);
  // Pressed in this order, released in press order.
  const WPARAM messages[] = {WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_KEYUP};
  const DWORD scans[] = {30, 0x48, 30, 0x48};
  const bool extended[] = {false, true, false, true};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].message, messages[i]);
    EXPECT_EQ(keys[i].scan, scans[i]);
    EXPECT_EQ(static_cast<bool>(keys[i].flags & LLKHF_EXTENDED), extended[i]);
    EXPECT_TRUE(keys[i].flags & LLKHF_INJECTED);
    EXPECT_EQ(keys[i].extra, 100u);
  }
}

}  // namespace
