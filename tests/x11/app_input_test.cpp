// The application core on a real X server: page calls through dispatch_command, the X11 backend
// underneath, and the effect read back from the server. Two RandR monitors: "A" 1280x1024 on the
// left and the primary "B" 1920x1080 to its right (B's left edge is X root x = 1280).
// gtest before the X headers: Xlib defines macros such as None.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
// clang-format on
#include <dlfcn.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/x11.hpp"
#include "src/screen/screen_state.hpp"
#include "support/headless_app.hpp"
#include "xvfb_fixture.hpp"

namespace {

// The server round trips and layout reads of this thread's X calls. The backend is linked into
// this program, so its calls reach the stand-ins below before Xlib.
thread_local int t_syncs = 0;
thread_local int t_layout_reads = 0;

template <class F>
F* next_definition(const char* name) {
  return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" Status XSync(Display* display, Bool discard) {
  static auto* const real = next_definition<Status(Display*, Bool)>("XSync");
  ++t_syncs;
  return real(display, discard);
}

extern "C" XRRMonitorInfo* XRRGetMonitors(Display* display, Window window, Bool active,
                                          int* count) {
  static auto* const real =
      next_definition<XRRMonitorInfo*(Display*, Window, Bool, int*)>("XRRGetMonitors");
  ++t_layout_reads;
  return real(display, window, active, count);
}

extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                               unsigned* width, unsigned* height, unsigned* border,
                               unsigned* depth) {
  static auto* const real =
      next_definition<Status(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*,
                             unsigned*, unsigned*)>("XGetGeometry");
  ++t_layout_reads;
  return real(display, drawable, root, x, y, width, height, border, depth);
}

namespace {

using shell::Json;
using x11test::RawEvent;

constexpr int kPrimaryRootX = 1280;  // where Windows-style x = 0 lies on the X root window

using testsupport::Answer;
using App = testsupport::HeadlessApp;

// One synchronous page call; its answer is given before dispatch_command returns.
Answer call(App& app, const std::string& command, Json args) {
  return testsupport::call_sync(app, command, std::move(args));
}

Answer inject(App& app, const char* event) {
  return call(app, "inject_input", Json{{"event", Json::parse(event)}});
}

class AppInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The backend is kept for the process: the main thread's simulator may use it while exiting.
    x11test::start_two_monitors(server_, control_, backend_);
  }

  static void TearDownTestSuite() {
    os::set_backend(nullptr);
    x11test::stop_server(server_, control_);
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running()) << server_->error();
    ASSERT_NE(backend_, nullptr) << "cannot set up the monitors";
    os::set_backend(backend_);
    listener_ = std::make_unique<x11test::RawInputListener>(server_->display_name());
    ASSERT_TRUE(listener_->ready());
    listener_->sync();
  }

  static std::pair<int, int> pointer() { return x11test::pointer_position(control_); }
  static bool key_down(int keycode) { return x11test::key_is_down(control_, keycode); }

  static x11test::XvfbServer* server_;
  static Display* control_;
  static os::Backend* backend_;
  std::unique_ptr<x11test::RawInputListener> listener_;
  App app_;
};

x11test::XvfbServer* AppInputTest::server_ = nullptr;
Display* AppInputTest::control_ = nullptr;
os::Backend* AppInputTest::backend_ = nullptr;

TEST_F(AppInputTest, ListMonitorsPutsThePrimaryAtTheOrigin) {
  const Answer answer = call(app_, "list_monitors", Json::object());
  ASSERT_TRUE(answer.ok);
  const Json list = Json::parse(answer.text);
  ASSERT_EQ(list.size(), 2u) << answer.text;
  const Json primary = {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"isPrimary", true}};
  const Json left = {
      {"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 1024}, {"isPrimary", false}};
  for (std::size_t i = 0; i < 2; ++i) {
    Json entry = list[i];
    EXPECT_EQ(entry["index"], i);
    entry.erase("index");
    EXPECT_TRUE(entry == primary || entry == left) << answer.text;
  }
  EXPECT_NE(list[0]["isPrimary"], list[1]["isPrimary"]) << answer.text;
}

TEST_F(AppInputTest, MovesReachTheExpectedPixel) {
  struct Case {
    const char* event;
    int root_x;
    int root_y;
  };
  // No shared monitor: the primary display.
  const Case on_primary[] = {
      {R"({"kind":"move","x":0.5,"y":0.5})", kPrimaryRootX + 960, 540},
      {R"({"kind":"move","x":0,"y":0})", kPrimaryRootX, 0},
      {R"(["move",0.25,0.75])", kPrimaryRootX + 480, 810},
      {R"(["move",1,1])", kPrimaryRootX + 1919, 1079},
  };
  for (const Case& c : on_primary) {
    ASSERT_EQ(inject(app_, c.event).text, "null") << c.event;
    EXPECT_EQ(pointer(), std::make_pair(c.root_x, c.root_y)) << c.event;
  }

  // The left monitor shared: it lies at negative x in the coordinates the page sees.
  ASSERT_EQ(call(app_, "set_shared_monitor",
                 Json{{"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 1024}})
                .text,
            "null");
  const Case on_left[] = {
      {R"(["move",0,0])", 0, 0},
      {R"(["move",0.25,0.5])", 320, 512},
      {R"(["click",0.5,0.5,"left"])", 640, 512},
      // The far edge is the shared monitor's last column, not the primary's first.
      {R"(["move",1,1])", 1279, 1023},
  };
  for (const Case& c : on_left) {
    ASSERT_EQ(inject(app_, c.event).text, "null") << c.event;
    EXPECT_EQ(pointer(), std::make_pair(c.root_x, c.root_y)) << c.event;
  }
  *app_.state().get<tarvok::ScreenState>()->shared_monitor->lock() = std::nullopt;
}

TEST_F(AppInputTest, ClicksWheelAndKeysReachTheServer) {
  struct Case {
    const char* event;
    std::vector<RawEvent> seen;
  };
  const Case cases[] = {
      {R"(["click",0.5,0.5,"right"])", {{XI_RawButtonPress, 3}, {XI_RawButtonRelease, 3}}},
      {R"(["click",0.5,0.5,"middle"])", {{XI_RawButtonPress, 2}, {XI_RawButtonRelease, 2}}},
      {R"(["down",0.1,0.1,"left"])", {{XI_RawButtonPress, 1}}},
      {R"(["up",0.9,0.9,"left"])", {{XI_RawButtonRelease, 1}}},
      {R"(["scroll",0.5,0.5,2])",
       {{XI_RawButtonPress, 5},
        {XI_RawButtonRelease, 5},
        {XI_RawButtonPress, 5},
        {XI_RawButtonRelease, 5}}},
      {R"(["scroll",0.5,0.5,-0.6])", {{XI_RawButtonPress, 4}, {XI_RawButtonRelease, 4}}},
      {R"(["key","press","KeyA"])", {{XI_RawKeyPress, 38}, {XI_RawKeyRelease, 38}}},
      {R"(["key","press","ArrowUp"])", {{XI_RawKeyPress, 111}, {XI_RawKeyRelease, 111}}},
      {R"(["key","press","F1"])", {}},
      {R"(["langtoggle"])", {{XI_RawKeyPress, 130}, {XI_RawKeyRelease, 130}}},
  };
  for (const Case& c : cases) {
    listener_->sync();
    ASSERT_EQ(inject(app_, c.event).text, "null") << c.event;
    EXPECT_EQ(listener_->events(), c.seen) << c.event;
  }
}

// Each event is one round trip with the server, the move before a button included, and once
// the layout is known no event reads the monitors again, with or without a shared monitor.
TEST_F(AppInputTest, EachEventIsOneRoundTripAndTheLayoutIsReadOnce) {
  ASSERT_EQ(inject(app_, R"(["move",0.5,0.5])").text, "null");
  const char* const events[] = {
      R"(["move",0.25,0.25])",    R"(["click",0.5,0.5,"left"])",  R"(["down",0.5,0.5,"left"])",
      R"(["up",0.5,0.5,"left"])", R"(["scroll",0.5,0.5,1])",      R"(["key","down","KeyA"])",
      R"(["key","up","KeyA"])",   R"(["key","press","ArrowUp"])",
  };
  for (bool shared : {false, true}) {
    if (shared) {
      ASSERT_EQ(call(app_, "set_shared_monitor",
                     Json{{"x", -1280}, {"y", 0}, {"width", 1280}, {"height", 1024}})
                    .text,
                "null");
    }
    for (const char* event : events) {
      t_syncs = 0;
      t_layout_reads = 0;
      ASSERT_EQ(inject(app_, event).text, "null") << event;
      EXPECT_EQ(t_syncs, 1) << event << (shared ? " on the shared monitor" : "");
      EXPECT_EQ(t_layout_reads, 0) << event << (shared ? " on the shared monitor" : "");
    }
  }
}

TEST_F(AppInputTest, KeysHeldWithDownAreUpAfterTheSimulatorsThreadEnds) {
  constexpr int kShiftLeft = 42 + 8;
  constexpr int kKeyA = 30 + 8;
  constexpr int kMetaRight = 126 + 8;
  std::thread([&] {
    for (const char* event :
         {R"(["key","down","ShiftLeft"])", R"(["key","down","KeyA"])",
          R"(["key","down","MetaRight"])", R"(["key","up","KeyA"])", R"(["key","down","KeyA"])"}) {
      ASSERT_EQ(inject(app_, event).text, "null") << event;
    }
    XSync(control_, False);
    EXPECT_TRUE(key_down(kShiftLeft));
    EXPECT_TRUE(key_down(kKeyA));
    EXPECT_TRUE(key_down(kMetaRight));
  }).join();
  EXPECT_FALSE(key_down(kShiftLeft));
  EXPECT_FALSE(key_down(kKeyA));
  EXPECT_FALSE(key_down(kMetaRight));
  const std::vector<RawEvent> seen = listener_->events();
  // Released in press order: Shift, MetaRight, then A (pressed again last).
  const std::vector<RawEvent> tail = {
      {XI_RawKeyRelease, kShiftLeft}, {XI_RawKeyRelease, kMetaRight}, {XI_RawKeyRelease, kKeyA}};
  ASSERT_GE(seen.size(), tail.size());
  EXPECT_EQ(std::vector<RawEvent>(seen.end() - 3, seen.end()), tail);
}

}  // namespace
