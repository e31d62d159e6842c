// inject_input and request_permissions: remote pointer and keyboard actions as OS input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "shell/result.hpp"
#include "src/commands/input_event.hpp"
#include "src/commands/input_simulator.hpp"
#include "src/screen/screen_state.hpp"

namespace shell {
class AppHandle;
}

namespace tarvok {

inline constexpr double kAbsoluteRange = 65535.0;
inline constexpr os::DWORD kAbsoluteMoveFlags =
    os::k::kMouseMove | os::k::kMouseVirtualDesk | os::k::kMouseAbsolute;  // 0xC001

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The whole number nearest to v, halves away from zero.
double nearest(double v);
// v as a 32-bit signed integer, saturating at the limits (NaN gives 0).
std::int32_t to_i32(double v);

MouseButton button_from_text(std::string_view text);
KeyDirection direction_from_action(std::string_view action);
// The set-1 make code of a key code name (E0-prefixed keys + 128), or nothing.
std::optional<std::uint16_t> scan_code_for(std::string_view code);

// The normalised point mapped into the shared monitor, or the primary display when none is set:
// 0 is its first pixel column (row), 1 its last.
shell::Result<ScreenPoint> to_screen_point(ScreenState& state, const InputSimulator& simulator,
                                           double x, double y);
// One absolute move over the whole virtual desktop.
void move_to_absolute(ScreenPoint point);

shell::Result<void> apply_input_event(InputSimulator& simulator, const InputEvent& event,
                                      ScreenState& state);

// Runs action with the calling thread's simulator, creating it on first use. A nested use on the
// same thread, or a use while the thread tears down, is a violated invariant.
shell::Result<void> with_thread_injector(
    const std::function<shell::Result<void>(InputSimulator&)>& action);

shell::Result<void> inject_input(InputEvent event, ScreenState& state, shell::AppHandle* app);
shell::Result<void> request_permissions();

}  // namespace tarvok
