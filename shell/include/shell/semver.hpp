// Semantic versions (SemVer 2.0.0), with their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // ignored by comparisons

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  // Precedence order; build metadata does not take part.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace shell
