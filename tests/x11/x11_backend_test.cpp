// The X11 backend against a private Xvfb with two RandR monitors: "A" 1280x1024 on the left and
// the primary "B" 1920x1080 to its right.
// gtest before the X headers: Xlib defines macros such as None.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "os/x11.hpp"
#include "xvfb_fixture.hpp"

namespace {

using os::DWORD;
using os::INPUT;
using os::LONG;
using os::WORD;
using x11test::RawEvent;
namespace k = os::k;

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, std::int32_t data = 0) {
  INPUT in{};
  in.type = k::kInputMouse;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = static_cast<DWORD>(data);
  in.mi.dwFlags = flags;
  in.mi.dwExtraInfo = 100;
  return in;
}

INPUT scan_key(WORD scan, bool extended, bool up) {
  INPUT in{};
  in.type = k::kInputKeyboard;
  in.ki.wScan = scan;
  in.ki.dwFlags = k::kKeyScanCode | (extended ? k::kKeyExtended : 0) | (up ? k::kKeyUp : 0);
  return in;
}

INPUT virtual_key(WORD vk, bool up) {
  INPUT in{};
  in.type = k::kInputKeyboard;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? k::kKeyUp : 0;
  return in;
}

RawEvent button_press(int b) {
  return {XI_RawButtonPress, b};
}
RawEvent button_release(int b) {
  return {XI_RawButtonRelease, b};
}
RawEvent key_press(int code) {
  return {XI_RawKeyPress, code};
}
RawEvent key_release(int code) {
  return {XI_RawKeyRelease, code};
}

constexpr DWORD kAbsolute = k::kMouseMove | k::kMouseAbsolute | k::kMouseVirtualDesk;

class X11BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x11test::start_two_monitors(server_, control_, backend_); }

  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
    x11test::stop_server(server_, control_);
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_NE(backend_, nullptr) << "cannot set up the monitors";
    listener_ = std::make_unique<x11test::RawInputListener>(server_->display_name());
    ASSERT_TRUE(listener_->ready());
    listener_->sync();
  }

  static os::UINT send(const std::vector<INPUT>& inputs) {
    return backend_->send_input(static_cast<os::UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  static std::pair<int, int> pointer() { return x11test::pointer_position(control_); }
  static bool key_down(int keycode) { return x11test::key_is_down(control_, keycode); }

  // The absolute coordinate that the application core sends for a desktop pixel.
  static LONG normalised(int pixel, int origin, int size) {
    return static_cast<LONG>(std::lround((pixel - origin) * 65535.0 / (size - 1)));
  }

  static x11test::XvfbServer* server_;
  static Display* control_;
  static os::Backend* backend_;
  std::unique_ptr<x11test::RawInputListener> listener_;
};

x11test::XvfbServer* X11BackendTest::server_ = nullptr;
Display* X11BackendTest::control_ = nullptr;
os::Backend* X11BackendTest::backend_ = nullptr;

struct Seen {
  std::vector<os::RECT> rects;
  std::vector<os::DWORD> flags;
  os::Backend* backend;
};

os::BOOL collect(os::HMONITOR monitor, os::HDC, os::RECT*, os::LPARAM data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  os::MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (seen->backend->get_monitor_info(monitor, &info) != 0) {
    seen->rects.push_back(info.rcMonitor);
    seen->flags.push_back(info.dwFlags);
    EXPECT_EQ(std::memcmp(&info.rcMonitor, &info.rcWork, sizeof(os::RECT)), 0);
  }
  return 1;
}

bool operator==(const os::RECT& a, const os::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(X11BackendTest, MonitorsAndMetricsPutThePrimaryAtTheOrigin) {
  Seen seen{{}, {}, backend_};
  EXPECT_EQ(backend_->enum_display_monitors(nullptr, nullptr, collect,
                                            reinterpret_cast<os::LPARAM>(&seen)),
            1);
  ASSERT_EQ(seen.rects.size(), 2u);
  const os::RECT a{-1280, 0, 0, 1024};
  const os::RECT b{0, 0, 1920, 1080};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(seen.rects[i] == a || seen.rects[i] == b);
    EXPECT_EQ(seen.flags[i], seen.rects[i] == b ? k::kMonitorInfoPrimary : 0u);
  }
  EXPECT_FALSE(seen.rects[0] == seen.rects[1]);

  const std::vector<std::pair<int, int>> metrics = {
      {k::kSmCxScreen, 1920},    {k::kSmCyScreen, 1080},        {k::kSmXVirtualScreen, -1280},
      {k::kSmYVirtualScreen, 0}, {k::kSmCxVirtualScreen, 3200}, {k::kSmCyVirtualScreen, 1080},
      {2 /* SM_CXVSCROLL */, 0},
  };
  for (const auto& [index, value] : metrics) {
    EXPECT_EQ(backend_->get_system_metrics(index), value) << "metric " << index;
  }

  os::MONITORINFO info{};
  info.cbSize = sizeof(info) + 64;
  EXPECT_EQ(backend_->get_monitor_info(reinterpret_cast<os::HMONITOR>(1), &info), 0);
  info.cbSize = sizeof(info);
  EXPECT_EQ(backend_->get_monitor_info(nullptr, &info), 0);
  EXPECT_EQ(backend_->get_monitor_info(reinterpret_cast<os::HMONITOR>(3), &info), 0);
}

// The server tells the backend of a change by an event on its own connection, which may come
// in a moment after the control connection's round trip: wait for it, within a bound.
bool within_seconds(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(X11BackendTest, LayoutChangesReplaceTheCachedLayout) {
  struct Case {
    std::vector<x11test::MonitorSpec> layout;
    int virtual_x;
    int screen_width;
    int right_edge_of_primary;  // root x of an absolute move to 65535 over the primary
  };
  const std::vector<Case> cases = {
      {{{"A", 0, 0, 1280, 1024, true}, {"B", 1280, 0, 1920, 1080, false}}, 0, 1280, 1279},
      {{{"W", 0, 0, 3200, 1080, true}}, 0, 3200, 3199},
      {x11test::kTwoMonitors, -1280, 1920, 3199},
  };
  // Every round fills the cache before the next layout is set; each event after the change,
  // batched or not, must see the new layout.
  for (const bool batched : {false, true}) {
    for (const Case& c : cases) {
      ASSERT_TRUE(x11test::set_monitors(control_, c.layout));
      EXPECT_TRUE(within_seconds(10,
                                 [&] {
                                   if (batched) backend_->begin_input_batch();
                                   const bool seen = backend_->get_system_metrics(k::kSmCxScreen) ==
                                                     c.screen_width;
                                   if (batched) backend_->end_input_batch();
                                   return seen;
                                 }))
          << "batched " << batched << " width " << c.screen_width;
      EXPECT_EQ(backend_->get_system_metrics(k::kSmXVirtualScreen), c.virtual_x);
      EXPECT_EQ(send({mouse(k::kMouseMove | k::kMouseAbsolute, 65535, 0)}), 1u);
      EXPECT_EQ(pointer().first, c.right_edge_of_primary);
    }
  }
}

TEST_F(X11BackendTest, ABatchedEventSendsItsHeldBackMove) {
  // A move and a click as one event: the click lands where the move put the pointer.
  backend_->begin_input_batch();
  EXPECT_EQ(send({mouse(kAbsolute, normalised(100, -1280, 3200), normalised(200, 0, 1080))}), 1u);
  EXPECT_EQ(send({mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)}), 2u);
  EXPECT_EQ(pointer(), std::make_pair(1380, 200));
  backend_->end_input_batch();
  EXPECT_EQ(listener_->events(), (std::vector<RawEvent>{button_press(1), button_release(1)}));

  // A move alone has reached the server when its event ends.
  backend_->begin_input_batch();
  EXPECT_EQ(send({mouse(kAbsolute, normalised(-7, -1280, 3200), normalised(9, 0, 1080))}), 1u);
  backend_->end_input_batch();
  EXPECT_EQ(pointer(), std::make_pair(1273, 9));

  // An untranslatable record after a held-back move is reported for its own call only.
  backend_->begin_input_batch();
  EXPECT_EQ(send({mouse(kAbsolute, normalised(0, -1280, 3200), normalised(0, 0, 1080))}), 1u);
  EXPECT_EQ(send({mouse(k::kMouseLeftDown), mouse(0x0080 /* XDOWN */, 0, 0, 1)}), 1u);
  EXPECT_EQ(send({mouse(k::kMouseLeftUp)}), 1u);
  backend_->end_input_batch();
  EXPECT_EQ(pointer(), std::make_pair(1280, 0));
  EXPECT_EQ(listener_->events(), (std::vector<RawEvent>{button_press(1), button_release(1)}));
}

TEST_F(X11BackendTest, AbsoluteMovesLandOnThePixelAndClampAtTheEdges) {
  struct Case {
    DWORD flags;
    LONG dx;
    LONG dy;
    int root_x;
    int root_y;
  };
  constexpr LONG kMin = std::numeric_limits<LONG>::min();
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  // Windows pixel (x, y) is root pixel (x + 1280, y).
  const std::vector<Case> cases = {
      {kAbsolute, normalised(960, -1280, 3200), normalised(540, 0, 1080), 2240, 540},
      {kAbsolute, normalised(-1280, -1280, 3200), normalised(0, 0, 1080), 0, 0},
      {kAbsolute, normalised(-1, -1280, 3200), normalised(1023, 0, 1080), 1279, 1023},
      {kAbsolute, normalised(1919, -1280, 3200), normalised(1079, 0, 1080), 3199, 1079},
      {kAbsolute, normalised(0, -1280, 3200), normalised(7, 0, 1080), 1280, 7},
      {kAbsolute, 70000, 65536, 3199, 1079},
      {kAbsolute, -5000, kMin, 0, 0},
      {kAbsolute, kMax, kMax, 3199, 1079},
      // Without VIRTUALDESK the range spans the primary monitor.
      {k::kMouseMove | k::kMouseAbsolute, 0, 0, 1280, 0},
      {k::kMouseMove | k::kMouseAbsolute, 65535, 65535, 3199, 1079},
      {k::kMouseMove | k::kMouseAbsolute, -100, 0, 1280, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send({mouse(c.flags, c.dx, c.dy)}), 1u);
    EXPECT_EQ(pointer(), std::make_pair(c.root_x, c.root_y))
        << "dx " << c.dx << " dy " << c.dy << " flags " << c.flags;
  }
  EXPECT_TRUE(listener_->events().empty());
}

TEST_F(X11BackendTest, EveryDesktopPixelSurvivesTheRoundTrip) {
  // The core normalises over the virtual desktop; the backend must invert that exactly.
  for (int x = -1280; x < 1920; x += 7) {
    ASSERT_EQ(send({mouse(kAbsolute, normalised(x, -1280, 3200), normalised(x & 1023, 0, 1080))}),
              1u);
    ASSERT_EQ(pointer(), std::make_pair(x + 1280, x & 1023));
  }
}

TEST_F(X11BackendTest, RelativeMovesShiftThePointer) {
  ASSERT_EQ(send({mouse(kAbsolute, normalised(0, -1280, 3200), normalised(500, 0, 1080)),
                  mouse(k::kMouseMove, 3, -2)}),
            2u);
  EXPECT_EQ(pointer(), std::make_pair(1283, 498));
  constexpr LONG kMax = std::numeric_limits<LONG>::max();
  ASSERT_EQ(send({mouse(k::kMouseMove, kMax, -kMax)}), 1u);
  EXPECT_EQ(pointer(), std::make_pair(3199, 0));
  ASSERT_EQ(send({mouse(k::kMouseMove, -70000, 70000)}), 1u);
  EXPECT_EQ(pointer(), std::make_pair(0, 1079));
}

TEST_F(X11BackendTest, ButtonsWheelAndKeysReachTheServer) {
  struct Case {
    const char* what;
    std::vector<INPUT> inputs;
    std::vector<RawEvent> seen;
  };
  const std::vector<Case> cases = {
      {"left click",
       {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)},
       {button_press(1), button_release(1)}},
      {"right click",
       {mouse(k::kMouseRightDown), mouse(k::kMouseRightUp)},
       {button_press(3), button_release(3)}},
      {"middle in one record",
       {mouse(k::kMouseMiddleDown | k::kMouseMiddleUp)},
       {button_press(2), button_release(2)}},
      {"move then press in one record",
       {mouse(kAbsolute | k::kMouseLeftDown, 100, 100), mouse(k::kMouseLeftUp)},
       {button_press(1), button_release(1)}},
      {"wheel toward the user",
       {mouse(k::kMouseWheel, 0, 0, -360)},
       {button_press(5), button_release(5), button_press(5), button_release(5), button_press(5),
        button_release(5)}},
      {"wheel away", {mouse(k::kMouseWheel, 0, 0, 120)}, {button_press(4), button_release(4)}},
      {"partial notches round toward zero",
       {mouse(k::kMouseWheel, 0, 0, -200), mouse(k::kMouseWheel, 0, 0, 119)},
       {button_press(5), button_release(5)}},
      {"wheel of zero sends nothing", {mouse(k::kMouseWheel, 0, 0, 0)}, {}},
      {"KeyA by scan code",
       {scan_key(0x1E, false, false), scan_key(0x1E, false, true)},
       {key_press(38), key_release(38)}},
      {"Escape",
       {scan_key(0x01, false, false), scan_key(0x01, false, true)},
       {key_press(9), key_release(9)}},
      {"Hangul",
       {virtual_key(k::kVkHangul, false), virtual_key(k::kVkHangul, true)},
       {key_press(130), key_release(130)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.inputs), c.inputs.size()) << c.what;
    EXPECT_EQ(listener_->events(), c.seen) << c.what;
  }
}

TEST_F(X11BackendTest, ExtendedScanCodesUseTheirOwnKeycodes) {
  const std::vector<std::pair<WORD, int>> keys = {
      {0x1C, 96},  {0x1D, 97},  {0x38, 100}, {0x47, 102}, {0x48, 103}, {0x49, 104}, {0x4B, 105},
      {0x4D, 106}, {0x4F, 107}, {0x50, 108}, {0x51, 109}, {0x53, 111}, {0x5B, 125}, {0x5C, 126},
  };
  for (const auto& [scan, evdev] : keys) {
    ASSERT_EQ(send({scan_key(scan, true, false)}), 1u);
    EXPECT_TRUE(key_down(evdev + 8)) << "scan " << scan;
    ASSERT_EQ(send({scan_key(scan, true, true)}), 1u);
    EXPECT_FALSE(key_down(evdev + 8)) << "scan " << scan;
    EXPECT_EQ(listener_->events(),
              (std::vector<RawEvent>{key_press(evdev + 8), key_release(evdev + 8)}))
        << "scan " << scan;
  }
}

TEST_F(X11BackendTest, AnUntranslatableRecordStopsTheBatch) {
  INPUT hardware{};
  hardware.type = 2;  // INPUT_HARDWARE
  INPUT unicode = scan_key('a', false, false);
  unicode.ki.dwFlags = 0x0004;  // KEYEVENTF_UNICODE
  const std::vector<std::pair<const char*, INPUT>> bad = {
      {"hardware record", hardware},
      {"unicode key", unicode},
      {"virtual key other than Hangul", virtual_key(0x41, false)},
      {"scan code 0", scan_key(0, false, false)},
      {"scan code beyond the plain range", scan_key(0x59, false, false)},
      {"extended scan code without a key", scan_key(0x10, true, false)},
      {"side button", mouse(0x0080 /* XDOWN */, 0, 0, 1)},
      {"horizontal wheel", mouse(0x1000 /* HWHEEL */, 0, 0, 120)},
  };
  for (const auto& [what, record] : bad) {
    const std::vector<INPUT> batch = {mouse(k::kMouseWheel, 0, 0, 120), record,
                                      mouse(k::kMouseWheel, 0, 0, 120)};
    EXPECT_EQ(send(batch), 1u) << what;
    EXPECT_EQ(listener_->events(), (std::vector<RawEvent>{button_press(4), button_release(4)}))
        << what;
  }
}

TEST_F(X11BackendTest, AWrongRecordSizeInsertsNothing) {
  const INPUT click[2] = {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)};
  EXPECT_EQ(backend_->send_input(2, click, sizeof(INPUT) - 8), 0u);
  EXPECT_EQ(backend_->send_input(2, click, 0), 0u);
  EXPECT_EQ(backend_->send_input(2, nullptr, sizeof(INPUT)), 0u);
  EXPECT_TRUE(listener_->events().empty());
}

TEST_F(X11BackendTest, HangulIsRefusedWhenTheKeymapLacksIt) {
  int per_code = 0;
  KeySym* original = XGetKeyboardMapping(control_, 130, 1, &per_code);
  ASSERT_NE(original, nullptr);
  std::vector<KeySym> none(static_cast<std::size_t>(per_code), NoSymbol);
  none[0] = XK_a;
  XChangeKeyboardMapping(control_, 130, per_code, none.data(), 1);
  XSync(control_, False);

  EXPECT_EQ(send({mouse(k::kMouseWheel, 0, 0, 120), virtual_key(k::kVkHangul, false),
                  virtual_key(k::kVkHangul, true)}),
            1u);
  EXPECT_EQ(listener_->events(), (std::vector<RawEvent>{button_press(4), button_release(4)}));

  XChangeKeyboardMapping(control_, 130, per_code, original, 1);
  XSync(control_, False);
  XFree(original);
  EXPECT_EQ(send({virtual_key(k::kVkHangul, false), virtual_key(k::kVkHangul, true)}), 2u);
}

TEST_F(X11BackendTest, ConcurrentCallersShareTheConnection) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          if (send({mouse(kAbsolute, i * 300, t * 1000)}) != 1) ++failures[t];
        } else if (backend_->get_system_metrics(k::kSmCxVirtualScreen) != 3200) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(X11BackendLostDisplay, ALostServerInsertsNothingAndKeepsTheProcess) {
  x11test::XvfbServer server(1024, 768);
  ASSERT_TRUE(server.running()) << server.error();
  auto backend = os::make_x11_backend(server.display_name().c_str());
  const INPUT move = mouse(kAbsolute, 100, 100);
  ASSERT_EQ(backend->send_input(1, &move, sizeof(INPUT)), 1u);
  ASSERT_EQ(backend->get_system_metrics(k::kSmCxScreen), 1024);

  server.stop();
  EXPECT_EQ(backend->send_input(1, &move, sizeof(INPUT)), 0u);
  EXPECT_EQ(backend->get_system_metrics(k::kSmCxScreen), 0);
  Seen seen{{}, {}, backend.get()};
  backend->enum_display_monitors(nullptr, nullptr, collect, reinterpret_cast<os::LPARAM>(&seen));
  EXPECT_TRUE(seen.rects.empty());
  backend.reset();  // closing the broken connection must not end the process either
}

TEST(X11BackendLostDisplay, AnUnreachableDisplayReportsNothing) {
  auto backend = os::make_x11_backend(":4095");
  const INPUT move = mouse(kAbsolute, 100, 100);
  EXPECT_EQ(backend->send_input(1, &move, sizeof(INPUT)), 0u);
  EXPECT_EQ(backend->get_system_metrics(k::kSmCxVirtualScreen), 0);
  Seen seen{{}, {}, backend.get()};
  EXPECT_EQ(backend->enum_display_monitors(nullptr, nullptr, collect,
                                           reinterpret_cast<os::LPARAM>(&seen)),
            1);
  EXPECT_TRUE(seen.rects.empty());
}

}  // namespace
