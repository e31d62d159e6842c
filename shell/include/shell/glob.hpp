#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// A shell-style glob matched against a whole label, case-sensitively: "*" is any run of
// characters (also none), "?" one character, "[a-z]" / "[!a-z]" one character of (not of) a set.
class Glob {
 public:
  static Result<Glob> parse(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace shell
