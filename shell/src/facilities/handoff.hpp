// What a second launch hands to the running instance: its arguments and working directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Handoff {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message: "KSI\1", the body length (u32 LE), then the body: the number of strings
// (u32 LE) followed by each string as a u32 LE length and its bytes, the working directory first.
inline constexpr std::size_t kMaxHandoffBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandoffStrings = 4096;
std::optional<std::string> encode_handoff(const Handoff& handoff);  // none when too large
std::optional<Handoff> decode_handoff(std::string_view message);    // none unless well-formed

}  // namespace shell
