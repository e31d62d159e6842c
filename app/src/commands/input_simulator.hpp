// The input-simulation facility: mouse buttons, the wheel and keys as INPUT records for SendInput.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "shell/result.hpp"

namespace tarvok {

inline constexpr os::ULONG_PTR kSimulatorExtraInfo = 100;
inline constexpr std::int32_t kWheelStep = 120;

enum class MouseButton { Left, Middle, Right };
enum class KeyDirection { Press, Release, PressAndRelease };

// Every failure reaches the page as "simulating input failed: (<reason>)".
std::string simulation_failed(std::string_view reason);

inline constexpr std::string_view kNoScreenSize = "could not get the dimensions of the screen";
inline constexpr std::string_view kNotAllSent =
    "not all input events were sent. they may have been blocked by UIPI";

class InputSimulator {
 public:
  // With the default settings: extra-info 100, held keys released at the end, nothing held.
  static shell::Result<InputSimulator> create();

  InputSimulator(InputSimulator&& other) noexcept;
  InputSimulator& operator=(InputSimulator&& other) noexcept;
  InputSimulator(const InputSimulator&) = delete;
  InputSimulator& operator=(const InputSimulator&) = delete;
  // Releases the keys still held.
  ~InputSimulator();

  // SM_CXSCREEN and SM_CYSCREEN; fails when either is 0.
  shell::Result<std::pair<int, int>> primary_display_size() const;

  shell::Result<void> send_button(MouseButton button, KeyDirection direction);
  // One wheel event of -120 x steps (toward the user for positive steps).
  shell::Result<void> send_wheel(std::int32_t steps);
  // A key by scan code; codes above 127 are E0-prefixed keys, sent as code - 128 with the
  // extended flag.
  shell::Result<void> send_scan_code(std::uint16_t code, KeyDirection direction);
  shell::Result<void> send_virtual_key(os::WORD virtual_key, KeyDirection direction);

  // Sends the up event of every held key in press order, each in a call of its own, ignoring
  // failures, and forgets them.
  void release();

  const std::vector<std::uint16_t>& held_keys() const { return held_; }
  os::ULONG_PTR extra_info() const { return extra_info_; }

 private:
  InputSimulator() = default;
  shell::Result<void> send(const os::INPUT* inputs, os::UINT count);
  os::INPUT key_input(os::WORD vk, os::WORD scan, os::DWORD flags) const;

  os::ULONG_PTR extra_info_ = kSimulatorExtraInfo;
  bool release_held_keys_ = true;
  std::vector<std::uint16_t> held_;  // scan codes in press order
};

}  // namespace tarvok
