#include "src/lib/commands.hpp"

#include <memory>

#include "shell/app_handle.hpp"
#include "shell/args.hpp"
#include "shell/state.hpp"
#include "src/commands/inject_input.hpp"
#include "src/commands/input_event.hpp"
#include "src/commands/monitors.hpp"
#include "src/commands/shared_monitor.hpp"
#include "src/screen/screen_publish.hpp"
#include "src/screen/screen_state.hpp"

namespace tarvok {
namespace {

using shell::Invoke;
using shell::Json;

// The shared state under "state": registered by run() before any call can arrive.
std::shared_ptr<ScreenState> screen_state(const Invoke& call) {
  std::shared_ptr<ScreenState> state;
  if (call.app != nullptr) state = call.app->state().get<ScreenState>();
  if (!state) fail_invariant("no ScreenState is registered");
  return state;
}

void answer(Invoke& call, const shell::Result<void>& result) {
  if (result) {
    call.resolver.resolve_text("null");
  } else {
    call.resolver.reject(Json(result.message()));
  }
}

void run_inject_input(Invoke& call) {
  auto event = shell::read_arg<InputEvent>(call, "event", &read_input_event);
  if (!event) return call.resolver.reject(Json(event.message()));
  auto state = screen_state(call);
  answer(call, inject_input(std::move(*event), *state, call.app));
}

void run_list_monitors(Invoke& call) {
  call.resolver.resolve_text(monitor_list_json(list_monitors()));
}

void run_set_shared_monitor(Invoke& call) {
  double values[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto value = shell::read_number_arg(call, keys[i]);
    if (!value) return call.resolver.reject(Json(value.message()));
    values[i] = *value;
  }
  auto state = screen_state(call);
  set_shared_monitor(values[0], values[1], values[2], values[3], *state);
  call.resolver.resolve_text("null");
}

void run_request_permissions(Invoke& call) {
  answer(call, request_permissions());
}

void run_stop_screen_publish(Invoke& call) {
  auto state = screen_state(call);
  stop_screen_publish(*state);
  call.resolver.resolve_text("null");
}

void run_start_screen_publish(Invoke& call) {
  auto url = shell::take_string_arg(call, "url");
  if (!url) return call.resolver.reject(Json(url.message()));
  auto token = shell::take_string_arg(call, "token");
  if (!token) return call.resolver.reject(Json(token.message()));
  auto state = screen_state(call);
  answer(call, start_screen_publish(std::move(*url), std::move(*token), *state));
}

constexpr Command kCommands[] = {
    {"inject_input", &run_inject_input, CommandMode::Synchronous},
    {"request_permissions", &run_request_permissions, CommandMode::Synchronous},
    {"start_screen_publish", &run_start_screen_publish, CommandMode::Asynchronous},
    {"stop_screen_publish", &run_stop_screen_publish, CommandMode::Asynchronous},
    {"list_monitors", &run_list_monitors, CommandMode::Synchronous},
    {"set_shared_monitor", &run_set_shared_monitor, CommandMode::Synchronous},
};

}  // namespace

std::span<const Command> own_commands() {
  return kCommands;
}

}  // namespace tarvok
