// dispatch_command: which names it takes, the order arguments are read in, and one answer each.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "os/fake.hpp"
#include "shell/app_handle.hpp"
#include "shell/state.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_state.hpp"
#include "support/headless_app.hpp"

namespace {

using shell::Json;
using namespace tarvok;

using testsupport::Answer;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.state().manage(state_);
    fake_.set_screen(1920, 1080, {0, 0, 1920, 1080});
    fake_.add_monitor({{0, 0, 1920, 1080}, {}, true});
    os::set_backend(&fake_);
  }
  void TearDown() override { os::set_backend(nullptr); }

  shell::Invoke call(std::string command, shell::InvokePayload payload = Json::object()) {
    shell::Invoke c;
    c.command = std::move(command);
    c.payload = std::move(payload);
    c.app = &app_;
    c.resolver = shell::InvokeResolver([this](bool ok, std::string text) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, std::move(text)});
      cv_.notify_all();
    });
    return c;
  }
  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }
  // Waits for the n-th answer (from 1), then for stragglers that would make it a second one.
  std::vector<Answer> wait_answers(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= n; });
    cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return answers_.size() > n; });
    return answers_;
  }
  std::optional<SharedMonitor> shared() { return *state_->shared_monitor->lock(); }

  os::FakeBackend fake_;
  testsupport::HeadlessApp app_{nullptr};
  std::shared_ptr<ScreenState> state_ = std::make_shared<ScreenState>();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

TEST_F(Dispatch, OtherNamesAreNotHandledAndLeftUntouched) {
  for (const char* name : {"List_monitors", "list_monitors ", "list_monitor", "list_monitorss", "",
                           "inject_inpuT", "stop_screen_publisx", "request_permissionz",
                           "plugin:window|show", "Start_screen_publish"}) {
    auto c = call(name);
    const std::size_t before = answered();  // each dropped record rejects, after the check
    EXPECT_FALSE(dispatch_command(c)) << name;
    EXPECT_EQ(c.command, name);
    EXPECT_FALSE(c.resolver.answered()) << name;
    EXPECT_EQ(answered(), before) << name;
  }
  shell::Invoke embedded_nul = call(std::string("list_monitors\0", 14));
  EXPECT_FALSE(dispatch_command(embedded_nul));
}

TEST_F(Dispatch, EveryCommandIsAnsweredExactlyOnce) {
  const std::string not_native =
      R"("Native screen publish is macOS-only (Windows uses WebView screen share).")";
  struct Case {
    const char* command;
    shell::InvokePayload args;
    Answer answer;
    bool synchronous;
  };
  const Case cases[] = {
      {"list_monitors",
       Json{{"ignored", 1}},
       {true, R"([{"index":0,"x":0,"y":0,"width":1920,"height":1080,"isPrimary":true}])"},
       true},
      {"set_shared_monitor",
       Json{{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080.5}},
       {true, "null"},
       true},
      {"inject_input",
       Json{{"event", {{"kind", "click"}, {"x", 0}, {"y", 0}, {"button", "left"}}}},
       {true, "null"},
       true},
      {"request_permissions", std::vector<std::uint8_t>{1}, {true, "null"}, true},
      {"stop_screen_publish", Json::object(), {true, "null"}, false},
      {"stop_screen_publish", std::vector<std::uint8_t>{}, {true, "null"}, false},
      {"start_screen_publish", Json{{"url", ""}, {"token", "t"}}, {false, not_native}, false},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto invoke = call(c.command, c.args);
    EXPECT_TRUE(dispatch_command(invoke));
    ++expected;
    if (c.synchronous) {
      EXPECT_EQ(answered(), expected);  // before dispatch_command returned
    }
    auto answers = wait_answers(expected);
    ASSERT_EQ(answers.size(), expected);
    EXPECT_EQ(answers.back(), c.answer);
    if (std::string(c.command) == "set_shared_monitor") {
      EXPECT_EQ(shared(), (SharedMonitor{1920, 0, 1920, 1080.5}));
    }
    if (std::string(c.command) == "stop_screen_publish") {
      EXPECT_EQ(shared(), std::nullopt);
    }
  }
}

TEST_F(Dispatch, ArgumentErrorsAreAnsweredAndTheCommandDoesNotRun) {
  *state_->shared_monitor->lock() = SharedMonitor{1, 2, 3, 4};
  const std::string tags = "one of `move`, `down`, `up`, `click`, `scroll`, `key`, `langtoggle`";
  struct Case {
    const char* command;
    shell::InvokePayload args;
    std::string error;
  };
  const Case cases[] = {
      {"set_shared_monitor", Json{{"x", "12"}, {"y", 0}, {"width", 1}, {"height", 1}},
       "invalid args `x` for command `set_shared_monitor`: invalid type: string \"12\", expected "
       "f64"},
      {"set_shared_monitor", Json{{"y", "bad"}},
       "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor missing "
       "required key x"},
      {"set_shared_monitor", Json{{"x", 0}, {"y", 0}, {"width", true}},
       "invalid args `width` for command `set_shared_monitor`: invalid type: boolean `true`, "
       "expected f64"},
      {"set_shared_monitor", Json::array({1, 2, 3, 4}),
       "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor missing "
       "required key x"},
      {"set_shared_monitor", std::vector<std::uint8_t>{1},
       "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor expected a "
       "value for key x but the IPC call used a bytes payload"},
      {"inject_input", Json::object(),
       "invalid args `event` for command `inject_input`: command inject_input missing required "
       "key event"},
      {"inject_input", std::vector<std::uint8_t>{},
       "invalid args `event` for command `inject_input`: command inject_input expected a value "
       "for key event but the IPC call used a bytes payload"},
      {"inject_input", Json{{"event", nullptr}},
       "invalid args `event` for command `inject_input`: invalid type: null, expected internally "
       "tagged enum InputEvent"},
      {"inject_input", Json{{"event", {{"kind", "Move"}, {"x", 0}, {"y", 0}}}},
       "invalid args `event` for command `inject_input`: unknown variant `Move`, expected " + tags},
      {"inject_input", Json{{"event", {{"kind", "down"}, {"x", 0.5}}}},
       "invalid args `event` for command `inject_input`: missing field `y`"},
      {"start_screen_publish", Json{{"url", "https://x"}},
       "invalid args `token` for command `start_screen_publish`: command start_screen_publish "
       "missing required key token"},
      {"start_screen_publish", Json{{"url", 1}, {"token", 2}},
       "invalid args `url` for command `start_screen_publish`: invalid type: integer `1`, "
       "expected a string"},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto invoke = call(c.command, c.args);
    EXPECT_TRUE(dispatch_command(invoke));
    auto answers = wait_answers(++expected);
    ASSERT_EQ(answers.size(), expected);
    EXPECT_EQ(answers.back(), (Answer{false, Json(c.error).dump()}));
  }
  EXPECT_EQ(shared(), (SharedMonitor{1, 2, 3, 4}));
  EXPECT_TRUE(fake_.batches().empty());
}

TEST_F(Dispatch, BrokenLockEndsTheTaskAndItsCallIsRejected) {
  try {
    auto guard = state_->shared_monitor->lock();
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  auto invoke = call("stop_screen_publish");
  EXPECT_TRUE(dispatch_command(invoke));
  auto answers = wait_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{false, R"("command ended without an answer")"}));

  // On the main thread the violation escapes to the shell, which ends the process.
  auto sync = call("set_shared_monitor", Json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
  EXPECT_THROW(dispatch_command(sync), InvariantViolation);
}

}  // namespace
