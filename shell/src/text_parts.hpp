// Small text helpers the parsers and matchers of the core share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace shell {

// The parts between dots, empty ones kept: "a..b" is {"a", "", "b"}, "" is {""}.
inline std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whole-text match where '*' in the pattern is any run of characters (also none). Every other
// pattern element is judged by `element(rest, c)`: given the pattern from that element on, it
// answers the element's length if it matches the character c, 0 if not.
template <class Element>
bool star_match(std::string_view p, std::string_view text, Element&& element) {
  std::size_t pi = 0, ti = 0;
  // Where to resume after the last '*': the pattern position after it, and the text position it
  // covers up to. Single-star backtracking is enough: a later '*' supersedes an earlier one.
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < text.size()) {
    if (pi < p.size()) {
      if (p[pi] == '*') {
        star_p = ++pi;
        star_t = ti;
        continue;
      }
      if (const std::size_t length = element(p.substr(pi), text[ti]); length != 0) {
        pi += length;
        ++ti;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// The same with every other character standing for itself.
inline bool star_match(std::string_view pattern, std::string_view text) {
  return star_match(pattern, text,
                    [](std::string_view rest, char c) -> std::size_t { return rest[0] == c; });
}

}  // namespace shell
