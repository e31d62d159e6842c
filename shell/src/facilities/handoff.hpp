// What a second launch hands to the running instance: its arguments and working directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct Handoff {
  std::vector<std::string> args;
  std::string cwd;
};

// The hand-over message: "KSI\1", the body length (u32 LE), then the body: the number of strings
// (u32 LE) followed by each string as a u32 LE length and its bytes, the working directory first.
inline constexpr std::size_t kMaxHandoffBytes = 64 * 1024;
inline constexpr std::size_t kMaxHandoffStrings = 4096;
Result<std::string> encode_handoff(const Handoff& handoff);  // refused when too large
Result<Handoff> decode_handoff(std::string_view message);    // refused unless well-formed

}  // namespace shell
