// Remote input to INPUT records: every action checked record by record against the fake backend.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/fake.hpp"
#include "src/commands/inject_input.hpp"
#include "src/commands/input_event.hpp"

namespace {

using namespace tarvok;
namespace k = os::k;
using Batches = std::vector<std::vector<os::INPUT>>;

os::INPUT move(os::LONG dx, os::LONG dy) {
  os::INPUT in{};
  in.type = k::kInputMouse;
  in.mi = {dx, dy, 0, 0xC001, 0, 0};
  return in;
}
os::INPUT mouse(os::DWORD flags, std::int32_t data = 0) {
  os::INPUT in{};
  in.type = k::kInputMouse;
  in.mi = {0, 0, static_cast<os::DWORD>(data), flags, 0, 100};
  return in;
}
os::INPUT key(os::WORD scan, os::DWORD flags) {
  os::INPUT in{};
  in.type = k::kInputKeyboard;
  in.ki = {0, scan, flags, 0, 100};
  return in;
}
os::INPUT vkey(os::WORD vk, os::DWORD flags) {
  os::INPUT in{};
  in.type = k::kInputKeyboard;
  in.ki = {vk, 0, flags, 0, 100};
  return in;
}

std::string describe(const os::INPUT& in) {
  char buf[128];
  if (in.type == k::kInputMouse) {
    std::snprintf(buf, sizeof buf, "mouse{dx %d dy %d data %d flags %#x time %u extra %zu}",
                  in.mi.dx, in.mi.dy, static_cast<std::int32_t>(in.mi.mouseData), in.mi.dwFlags,
                  in.mi.time, static_cast<std::size_t>(in.mi.dwExtraInfo));
  } else {
    std::snprintf(buf, sizeof buf, "key{vk %#x scan %#x flags %#x time %u extra %zu}", in.ki.wVk,
                  in.ki.wScan, in.ki.dwFlags, in.ki.time,
                  static_cast<std::size_t>(in.ki.dwExtraInfo));
  }
  return buf;
}
std::string describe(const Batches& batches) {
  std::string out;
  for (const auto& batch : batches) {
    out += "[";
    for (const auto& in : batch) out += describe(in) + " ";
    out += "]\n";
  }
  return out;
}

constexpr os::DWORD kScan = k::kKeyScanCode;
constexpr os::DWORD kExt = k::kKeyExtended;
constexpr os::DWORD kUp = k::kKeyUp;

struct Case {
  const char* name = "";
  std::vector<const char*> events{};
  Batches batches{};                      // every send_input call, the thread's end included
  std::string error{};                    // of the last event; empty: all succeeded
  std::optional<SharedMonitor> shared{};  // set before the events
  os::RECT desktop{0, 0, 1920, 1080};     // virtual screen; the primary display is 1920 x 1080
  std::optional<os::UINT> insert_limit{};
  int screen_width = 1920;
};

const std::string kUipi =
    "simulating input failed: (not all input events were sent. they may have been blocked by "
    "UIPI)";

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {.name = "move to the middle of the primary display",
       .events = {R"({"kind":"move","x":0.5,"y":0.5})"},
       .batches = {{move(32785, 32798)}}},
      {.name = "move into the shared monitor on the right",
       .events = {R"({"kind":"move","x":0.5,"y":0.5})"},
       .batches = {{move(49164, 32798)}},
       .shared = SharedMonitor{1920, 0, 1920, 1080},
       .desktop = {0, 0, 3840, 1080}},
      {.name = "clamped to 0..1, and 1 is the last column and row",
       .events = {R"({"kind":"move","x":-0.3,"y":-5})", R"({"kind":"move","x":1.7,"y":1})",
                  R"(["move",1,0])"},
       .batches = {{move(0, 0)}, {move(65535, 65535)}, {move(65535, 0)}}},
      {.name = "a shared monitor left of the origin on a desktop that starts there",
       .events = {R"({"kind":"move","x":0,"y":0})", R"({"kind":"move","x":1,"y":0.5})"},
       .batches = {{move(0, 0)}, {move(32759, 32798)}},
       .shared = SharedMonitor{-1920, 0, 1920, 1080},
       .desktop = {-1920, 0, 1920, 1080}},
      {.name = "points left of the desktop are sent unchanged",
       .events = {R"({"kind":"move","x":0,"y":0})"},
       .batches = {{move(-65569, 0)}},
       .shared = SharedMonitor{-1920, 0, 1920, 1080}},
      {.name = "fractional and empty shared rectangles are used as stored",
       .events = {R"({"kind":"move","x":0.5,"y":0.5})"},
       .batches = {{move(376, 0)}},
       .shared = SharedMonitor{0.5, 0, 20, 0}},
      {.name = "a one-pixel desktop does not divide by zero",
       .events = {R"({"kind":"move","x":1,"y":1})"},
       .batches = {{move(65535 * 1919, 65535 * 1079)}},
       .desktop = {0, 0, 1, 1}},
      {.name = "right click: the move, then down and up in one call",
       .events = {R"({"kind":"click","x":0.5,"y":0.5,"button":"right"})"},
       .batches = {{move(32785, 32798)}, {mouse(k::kMouseRightDown), mouse(k::kMouseRightUp)}}},
      {.name = "other button names click the left button",
       .events = {R"(["click",0,0,"Right"])", R"(["click",0,0,"back"])",
                  R"(["click",0,0,"middle"])"},
       .batches = {{move(0, 0)},
                   {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)},
                   {move(0, 0)},
                   {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)},
                   {move(0, 0)},
                   {mouse(k::kMouseMiddleDown), mouse(k::kMouseMiddleUp)}}},
      {.name =
           "a drag moves before the down and before the up; buttons are not released at the end",
       .events = {R"(["down",0,0,"left"])", R"(["up",1,1,"left"])", R"(["down",0,0,"middle"])"},
       .batches = {{move(0, 0)},
                   {mouse(k::kMouseLeftDown)},
                   {move(65535, 65535)},
                   {mouse(k::kMouseLeftUp)},
                   {move(0, 0)},
                   {mouse(k::kMouseMiddleDown)}}},
      {.name = "wheel: -120 per step, nearest step, halves away from zero",
       .events = {R"(["scroll",0,0,2.5])", R"(["scroll",0,0,-0.5])", R"(["scroll",0,0,0.4])"},
       .batches = {{move(0, 0)},
                   {mouse(k::kMouseWheel, -360)},
                   {move(0, 0)},
                   {mouse(k::kMouseWheel, 120)},
                   {move(0, 0)},
                   {mouse(k::kMouseWheel, 0)}}},
      {.name = "wheel amounts beyond 32 bits saturate",
       .events = {R"(["scroll",0,0,17895697])", R"(["scroll",0,0,17895698])",
                  R"(["scroll",0,0,-1e300])"},
       .batches = {{move(0, 0)},
                   {mouse(k::kMouseWheel, -2147483640)},
                   {move(0, 0)},
                   {mouse(k::kMouseWheel, INT32_MIN)},
                   {move(0, 0)},
                   {mouse(k::kMouseWheel, INT32_MAX)}}},
      {.name = "key held with down is released when the thread ends",
       .events = {R"({"kind":"key","action":"down","code":"ArrowUp"})"},
       .batches = {{key(0x48, kScan | kExt)}, {key(0x48, kScan | kExt | kUp)}}},
      {.name = "key up alone",
       .events = {R"({"kind":"key","action":"up","code":"ArrowUp"})"},
       .batches = {{key(0x48, kScan | kExt | kUp)}}},
      {.name = "any other action presses and releases in one call",
       .events = {R"({"kind":"key","action":"press","code":"KeyA"})"},
       .batches = {{key(30, kScan), key(30, kScan | kUp)}}},
      {.name = "codes without an entry send nothing",
       .events = {R"(["key","down","F1"])", R"(["key","down","arrowup"])",
                  R"(["key","down","CapsLock"])"},
       .batches = {}},
      {.name = "held keys are released in press order, each in its own call",
       .events = {R"(["key","down","KeyA"])", R"(["key","down","ShiftLeft"])",
                  R"(["key","down","KeyA"])", R"(["key","down","MetaRight"])",
                  R"(["key","up","ShiftLeft"])"},
       .batches = {{key(30, kScan)},
                   {key(42, kScan)},
                   {key(30, kScan)},
                   {key(92, kScan | kExt)},
                   {key(42, kScan | kUp)},
                   {key(30, kScan | kUp)},
                   {key(30, kScan | kUp)},
                   {key(92, kScan | kExt | kUp)}}},
      {.name = "language toggle: VK_HANGUL down and up, no move",
       .events = {R"(["langtoggle"])"},
       .batches = {{vkey(0x15, 0), vkey(0x15, kUp)}}},
      {.name = "fewer events inserted than given",
       .events = {R"(["click",0.5,0.5,"left"])"},
       .batches = {{move(32785, 32798)}, {mouse(k::kMouseLeftDown), mouse(k::kMouseLeftUp)}},
       .error = kUipi,
       .insert_limit = 1},
      {.name = "a key that was not inserted is not held",
       .events = {R"(["key","down","KeyA"])"},
       .batches = {{key(30, kScan)}},
       .error = kUipi,
       .insert_limit = 0},
      {.name = "a language toggle that was not inserted",
       .events = {R"(["langtoggle"])"},
       .batches = {{vkey(0x15, 0), vkey(0x15, kUp)}},
       .error = kUipi,
       .insert_limit = 1},
      {.name = "no primary display size: nothing is sent",
       .events = {R"(["click",0.5,0.5,"left"])"},
       .batches = {},
       .error = "simulating input failed: (could not get the dimensions of the screen)",
       .screen_width = 0},
      {.name = "a shared monitor needs no primary display size",
       .events = {R"(["move",0,0])"},
       .batches = {{move(0, 0)}},
       .shared = SharedMonitor{0, 0, 100, 100},
       .screen_width = 0},
      {.name = "keys need no screen",
       .events = {R"(["key","press","Space"])"},
       .batches = {{key(57, kScan), key(57, kScan | kUp)}},
       .screen_width = 0},
  };
  return table;
}

class InjectInput : public ::testing::Test {
 protected:
  void SetUp() override { os::set_backend(&fake_); }
  void TearDown() override { os::set_backend(nullptr); }
  os::FakeBackend fake_;
};

TEST_F(InjectInput, SendsExactRecords) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fake_.clear_batches();
    fake_.set_screen(c.screen_width, 1080, c.desktop);
    fake_.set_insert_limit(c.insert_limit);
    ScreenState state;
    if (c.shared) *state.shared_monitor->lock() = *c.shared;

    std::vector<std::string> errors;
    // A thread of its own, so that its simulator is released and held keys come up.
    std::thread([&] {
      for (const char* text : c.events) {
        auto event = read_input_event(shell::Json::parse(text));
        ASSERT_TRUE(event.ok()) << text;
        auto result = inject_input(std::move(*event), state, nullptr);
        errors.push_back(result ? "" : result.message());
      }
    }).join();

    ASSERT_EQ(errors.size(), c.events.size());
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) EXPECT_EQ(errors[i], "");
    EXPECT_EQ(errors.back(), c.error);
    EXPECT_EQ(describe(fake_.batches()), describe(c.batches));
    for (int size : fake_.sizes()) EXPECT_EQ(size, 40);
  }
}

TEST_F(InjectInput, ClearedSharedMonitorMapsToThePrimaryDisplayAgain) {
  fake_.set_screen(1920, 1080, {0, 0, 3840, 1080});
  ScreenState state;
  std::thread([&] {
    *state.shared_monitor->lock() = SharedMonitor{1920, 0, 1920, 1080};
    ASSERT_TRUE(inject_input(MoveEvent{0.5, 0.5}, state, nullptr).ok());
    state.shared_monitor->lock()->reset();
    ASSERT_TRUE(inject_input(MoveEvent{0.5, 0.5}, state, nullptr).ok());
  }).join();
  EXPECT_EQ(describe(fake_.batches()), describe({{move(49164, 32798)}, {move(16388, 32798)}}));
}

TEST_F(InjectInput, PointsStayInsideTheRectangle) {
  fake_.set_screen(1920, 1080, {-1920, 0, 3840, 1080});
  auto simulator = InputSimulator::create();
  ASSERT_TRUE(simulator.ok());
  struct Case {
    std::optional<SharedMonitor> shared;  // none: the primary display
    double x, y;
    ScreenPoint point;
  };
  const SharedMonitor right{1920, 0, 1920, 1080};
  const Case cases[] = {
      {std::nullopt, 0, 0, {0, 0}},
      {std::nullopt, 1, 1, {1919, 1079}},
      {std::nullopt, 0.9998, 0.9996, {1919, 1079}},  // would round onto the next pixel
      {std::nullopt, 0.9994, 0.999, {1919, 1079}},   // rounds onto the last pixel by itself
      {std::nullopt, 0.5, 0.5, {960, 540}},
      {right, 1, 1, {3839, 1079}},
      {right, 7, -7, {3839, 0}},
      {right, 0, 0, {1920, 0}},
      {SharedMonitor{-1920, 0, 1920, 1080}, 1, 0.5, {-1, 540}},
      {SharedMonitor{-1920, -1080, 1920, 1080}, 1, 1, {-1, -1}},
      {SharedMonitor{100, 200, 1, 1}, 1, 0.5, {100, 200}},
      {SharedMonitor{100, 200, 0, 0}, 1, 1, {100, 200}},  // an empty rectangle: its origin
  };
  for (const Case& c : cases) {
    ScreenState state;
    *state.shared_monitor->lock() = c.shared;
    auto point = to_screen_point(state, *simulator, c.x, c.y);
    ASSERT_TRUE(point.ok());
    EXPECT_EQ(*point, c.point) << c.x << ", " << c.y << (c.shared ? " shared" : " primary");
  }
}

TEST_F(InjectInput, ThreadSimulatorIsReusedAndNestedUseIsAnInvariant) {
  std::thread([] {
    EXPECT_THROW(
        {
          (void)with_thread_injector([](InputSimulator&) {
            return with_thread_injector([](InputSimulator&) { return shell::Result<void>(); });
          });
        },
        InvariantViolation);
    // The in-use flag was cleared on the way out, and the same simulator comes back.
    const InputSimulator* first = nullptr;
    for (int i = 0; i < 2; ++i) {
      auto r = with_thread_injector([&](InputSimulator& s) {
        if (first == nullptr) first = &s;
        EXPECT_EQ(first, &s);
        EXPECT_EQ(s.extra_info(), 100u);
        return shell::Result<void>();
      });
      EXPECT_TRUE(r.ok());
    }
  }).join();
}

TEST_F(InjectInput, RequestPermissionsSendsNothing) {
  EXPECT_TRUE(request_permissions().ok());
  EXPECT_TRUE(fake_.batches().empty());
}

TEST(InputMapping, NamesAndRounding) {
  EXPECT_EQ(button_from_text("middle"), MouseButton::Middle);
  EXPECT_EQ(button_from_text("right"), MouseButton::Right);
  for (const char* t : {"left", "", "Right", "middle "}) {
    EXPECT_EQ(button_from_text(t), MouseButton::Left) << t;
  }
  EXPECT_EQ(direction_from_action("down"), KeyDirection::Press);
  EXPECT_EQ(direction_from_action("up"), KeyDirection::Release);
  for (const char* t : {"press", "", "Down", "UP"}) {
    EXPECT_EQ(direction_from_action(t), KeyDirection::PressAndRelease) << t;
  }

  struct Round {
    double in;
    double out;
  };
  for (Round r : {Round{341.5, 342}, {-2.5, -3}, {-0.5, -1}, {0.49, 0}, {2.5, 3}}) {
    EXPECT_EQ(nearest(r.in), r.out) << r.in;
  }
  EXPECT_EQ(to_i32(3e9), INT32_MAX);
  EXPECT_EQ(to_i32(-3e9), INT32_MIN);
  EXPECT_EQ(to_i32(-7), -7);
}

TEST(InputMapping, ScanCodeTable) {
  struct Entry {
    const char* code;
    int scan;
  };
  const Entry entries[] = {
      {"Escape", 1},      {"Digit0", 11},      {"Backspace", 14},    {"KeyQ", 16},
      {"Enter", 28},      {"ControlLeft", 29}, {"Backquote", 41},    {"ShiftRight", 54},
      {"AltLeft", 56},    {"Space", 57},       {"NumpadEnter", 156}, {"ControlRight", 157},
      {"AltRight", 184},  {"Home", 199},       {"ArrowUp", 200},     {"PageUp", 201},
      {"ArrowLeft", 203}, {"ArrowRight", 205}, {"End", 207},         {"ArrowDown", 208},
      {"PageDown", 209},  {"Delete", 211},     {"MetaLeft", 219},    {"MetaRight", 220}};
  for (const Entry& e : entries) {
    auto scan = scan_code_for(e.code);
    ASSERT_TRUE(scan.has_value()) << e.code;
    EXPECT_EQ(*scan, e.scan) << e.code;
  }
  for (const char* code : {"F1", "CapsLock", "Insert", "Numpad1", "keya", "KeyA ", "", "Key"}) {
    EXPECT_FALSE(scan_code_for(code).has_value()) << code;
  }
  int found = 0;
  for (char c = 'A'; c <= 'Z'; ++c) found += scan_code_for(std::string("Key") + c).has_value();
  for (char c = '0'; c <= '9'; ++c) found += scan_code_for(std::string("Digit") + c).has_value();
  EXPECT_EQ(found, 36);
}

}  // namespace
