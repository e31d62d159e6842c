#include "src/commands/input_simulator.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace tarvok {
namespace {

constexpr int kInputSize = static_cast<int>(sizeof(os::INPUT));

std::pair<os::DWORD, os::DWORD> button_flags(MouseButton button) {
  switch (button) {
    case MouseButton::Middle:
      return {os::k::kMouseMiddleDown, os::k::kMouseMiddleUp};
    case MouseButton::Right:
      return {os::k::kMouseRightDown, os::k::kMouseRightUp};
    case MouseButton::Left:
      break;
  }
  return {os::k::kMouseLeftDown, os::k::kMouseLeftUp};
}

}  // namespace

std::string simulation_failed(std::string_view reason) {
  std::string out = "simulating input failed: (";
  out += reason;
  out += ')';
  return out;
}

shell::Result<InputSimulator> InputSimulator::create() {
  return InputSimulator();
}

InputSimulator::InputSimulator(InputSimulator&& other) noexcept
    : extra_info_(other.extra_info_),
      release_held_keys_(other.release_held_keys_),
      held_(std::exchange(other.held_, {})) {}

InputSimulator& InputSimulator::operator=(InputSimulator&& other) noexcept {
  if (this != &other) {
    if (release_held_keys_) release();
    extra_info_ = other.extra_info_;
    release_held_keys_ = other.release_held_keys_;
    held_ = std::exchange(other.held_, {});
  }
  return *this;
}

InputSimulator::~InputSimulator() {
  if (release_held_keys_) release();
}

shell::Result<std::pair<int, int>> InputSimulator::primary_display_size() const {
  const int width = os::get_system_metrics(os::k::kSmCxScreen);
  const int height = os::get_system_metrics(os::k::kSmCyScreen);
  if (width == 0 || height == 0) return shell::make_error(simulation_failed(kNoScreenSize));
  return std::pair{width, height};
}

shell::Result<void> InputSimulator::send(const os::INPUT* inputs, os::UINT count) {
  if (os::send_input(count, inputs, kInputSize) != count) {
    return shell::make_error(simulation_failed(kNotAllSent));
  }
  return {};
}

shell::Result<void> InputSimulator::send_button(MouseButton button, KeyDirection direction) {
  const auto [down, up] = button_flags(button);
  std::array<os::INPUT, 2> inputs{};
  os::UINT count = 0;
  auto add = [&](os::DWORD flags) {
    os::INPUT& in = inputs[count++];
    in.type = os::k::kInputMouse;
    in.mi = os::MOUSEINPUT{0, 0, 0, flags, 0, extra_info_};
  };
  if (direction != KeyDirection::Release) add(down);
  if (direction != KeyDirection::Press) add(up);
  return send(inputs.data(), count);
}

shell::Result<void> InputSimulator::send_wheel(std::int32_t steps) {
  // -120 x steps does not fit 32 bits beyond 17,895,697 steps either way: saturate rather than
  // wrap, so a huge scroll never turns the wheel the other way.
  const std::int64_t amount = std::clamp<std::int64_t>(
      -static_cast<std::int64_t>(kWheelStep) * steps, std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max());
  os::INPUT in{};
  in.type = os::k::kInputMouse;
  in.mi = os::MOUSEINPUT{
      0, 0,          static_cast<os::DWORD>(static_cast<std::int32_t>(amount)), os::k::kMouseWheel,
      0, extra_info_};
  return send(&in, 1);
}

os::INPUT InputSimulator::key_input(os::WORD vk, os::WORD scan, os::DWORD flags) const {
  os::INPUT in{};
  in.type = os::k::kInputKeyboard;
  in.ki = os::KEYBDINPUT{vk, scan, flags, 0, extra_info_};
  return in;
}

shell::Result<void> InputSimulator::send_scan_code(std::uint16_t code, KeyDirection direction) {
  os::DWORD flags = os::k::kKeyScanCode;
  if (code > 127) flags |= os::k::kKeyExtended;
  const auto scan = static_cast<os::WORD>(code % 128);
  std::array<os::INPUT, 2> inputs{};
  os::UINT count = 0;
  if (direction != KeyDirection::Release) inputs[count++] = key_input(0, scan, flags);
  if (direction != KeyDirection::Press) inputs[count++] = key_input(0, scan, flags | os::k::kKeyUp);
  if (auto sent = send(inputs.data(), count); !sent) return sent;
  if (direction == KeyDirection::Press) held_.push_back(code);
  if (direction == KeyDirection::Release) std::erase(held_, code);
  return {};
}

shell::Result<void> InputSimulator::send_virtual_key(os::WORD virtual_key, KeyDirection direction) {
  std::array<os::INPUT, 2> inputs{};
  os::UINT count = 0;
  if (direction != KeyDirection::Release) inputs[count++] = key_input(virtual_key, 0, 0);
  if (direction != KeyDirection::Press) inputs[count++] = key_input(virtual_key, 0, os::k::kKeyUp);
  return send(inputs.data(), count);
}

void InputSimulator::release() {
  for (std::uint16_t code : std::exchange(held_, {})) {
    os::DWORD flags = os::k::kKeyScanCode | os::k::kKeyUp;
    if (code > 127) flags |= os::k::kKeyExtended;
    const os::INPUT in = key_input(0, static_cast<os::WORD>(code % 128), flags);
    (void)os::send_input(1, &in, kInputSize);
  }
}

}  // namespace tarvok
