// The arguments of the shell's own commands, read by key with the argument-error texts of every
// other command. docs/shell-commands.md lists what each command takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/window_definition.hpp"

namespace shell::areas {

// The member under key, or nullptr when it is absent or null.
Result<const Json*> find_optional_arg(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> read_optional_string_arg(const Invoke& call,
                                                            std::string_view key);
Result<bool> read_bool_arg(const Invoke& call, std::string_view key);
Result<std::optional<bool>> read_optional_bool_arg(const Invoke& call, std::string_view key);
// A whole number 0..2^32-1 (resource ids, channel ids, positions, pixel sizes).
Result<std::uint32_t> read_u32_arg(const Invoke& call, std::string_view key);
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const Invoke& call,
                                                           std::string_view key);
// A whole number of any sign that fits 32 bits (screen coordinates).
Result<std::int32_t> read_i32_arg(const Invoke& call, std::string_view key);
// An array of at most max strings.
Result<std::vector<std::string>> read_string_list_arg(const Invoke& call, std::string_view key,
                                                      std::size_t max);
// An array of at most max integers 0..255.
Result<std::vector<std::uint8_t>> read_bytes_arg(const Invoke& call, std::string_view key,
                                                 std::size_t max);
// An array of at most max whole numbers 0..2^32-1 (lists of resource ids).
Result<std::vector<std::uint32_t>> read_u32_list_arg(const Invoke& call, std::string_view key,
                                                     std::size_t max);

// The window a call acts on: the caller's own, or "label" when given; another window only when the
// call's grants name its label.
Result<std::string> read_target_label(const Invoke& call);
bool label_granted(const Invoke& call, std::string_view label);

// "meeting-" followed by 1 to 64 of A-Z a-z 0-9 _ -.
inline constexpr std::string_view kPageWindowPrefix = "meeting-";
inline constexpr std::size_t kMaxPageWindowSuffix = 64;
Result<void> check_page_window_label(std::string_view label);

// "label", "url" (a path of the local pages or an absolute address) and "options", the window
// options of a configured window; label and url win over the same members of options.
Result<WindowDefinition> read_new_window(const Invoke& call);

// Pixels for plugin:image|new: "rgba" (width × height × 4 bytes), "width", "height".
struct RgbaArgs {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::size_t kMaxImageBytes = 16 * 1024 * 1024;
Result<RgbaArgs> read_rgba_args(const Invoke& call);

}  // namespace shell::areas
