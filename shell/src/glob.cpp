/*
 * Checks and matches shell-style glob patterns that use '?' and bracket classes. parse only checks
 * that each '[' has its closing ']' and then stores the pattern. matches hands the text to
 * star_match with a callback. At the pattern's current position, the callback returns how many
 * pattern characters matched one text character, or 0 when they do not match.
 */
#include "shell/glob.hpp"

#include <cstddef>

#include "text_parts.hpp"

namespace shell {
namespace {

// Length of the bracket expression at the start of `p` ("[...]"), or 0 if it is not closed.
std::size_t class_length(std::string_view p) {
  // Scanning starts after the '['. A '!' or '^' negates the class, and a ']' right after that is a
  // member rather than the close. For example, "[]a]" has length 4.
  std::size_t i = 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a leading ']' is a member
  while (i < p.size() && p[i] != ']') ++i;
  return i < p.size() ? i + 1 : 0;
}

bool class_matches(std::string_view cls, char c) {
  // cls is a closed class from class_length, at least three characters long, because parse rejects
  // the rest. A range needs lo, '-' and hi all before the closing bracket, so in "[a-]" the '-' is
  // a literal, while "[a-c]" matches 'b'.
  std::size_t i = 1, end = cls.size() - 1;
  bool negate = false;
  if (cls[i] == '!' || cls[i] == '^') {
    negate = true;
    ++i;
  }
  bool found = false;
  while (i < end) {
    char lo = cls[i];
    if (i + 2 < end && cls[i + 1] == '-') {
      if (lo <= c && c <= cls[i + 2]) found = true;
      i += 3;
    } else {
      if (lo == c) found = true;
      ++i;
    }
  }
  return found != negate;
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '[') {
      std::size_t length = class_length(pattern.substr(i));
      if (length == 0) {
        return make_error("invalid glob pattern `" + std::string(pattern) +
                          "`: unclosed character class");
      }
      // Skipping to the class's ']' keeps its members, even another '[', from being checked as a
      // class.
      i += length - 1;
    }
  }
  Glob glob;
  glob.pattern_ = std::string(pattern);
  return glob;
}

bool Glob::matches(std::string_view text) const {
  return star_match(pattern_, text, [](std::string_view rest, char c) -> std::size_t {
    if (rest[0] == '?') return 1;
    if (rest[0] == '[') {
      const std::size_t length = class_length(rest);
      return class_matches(rest.substr(0, length), c) ? length : 0;
    }
    // A literal uses one pattern character when it is equal, because the bool converts to 1 or 0.
    return rest[0] == c;
  });
}

}  // namespace shell
