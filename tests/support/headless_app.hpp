// An application handle without windows, for driving the app core the way the shell does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/state.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_state.hpp"

namespace testsupport {

class HeadlessApp final : public shell::AppHandle {
 public:
  // Registers a ScreenState unless the caller brings its own.
  explicit HeadlessApp(
      std::shared_ptr<tarvok::ScreenState> state = std::make_shared<tarvok::ScreenState>()) {
    if (state) registry_.manage(std::move(state));
  }
  shell::Window* get_window(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const shell::Image* default_window_icon() const override { return nullptr; }
  shell::StateRegistry& state() override { return registry_; }

 private:
  shell::StateRegistry registry_;
};

struct Answer {
  bool ok = false;
  std::string text;  // the answer's JSON text
  bool operator==(const Answer&) const = default;
};

// One synchronous page call from the window "main"; its answer is given before
// dispatch_command returns, so a missing answer shows as "no answer".
inline Answer call_sync(shell::AppHandle& app, std::string command,
                        shell::Json args = shell::Json::object()) {
  std::optional<Answer> answer;
  {
    shell::Invoke call;
    call.command = std::move(command);
    call.payload = std::move(args);
    call.window_label = "main";
    call.app = &app;
    call.resolver = shell::InvokeResolver([&answer](bool ok, std::string text) {
      answer = Answer{ok, std::move(text)};
    });
    if (!tarvok::dispatch_command(call)) return Answer{false, "not handled"};
  }
  return answer.value_or(Answer{false, "no answer"});
}

}  // namespace testsupport
