/*
 * Parses, prints and orders semantic versions of the form major.minor.patch, with an optional
 * pre-release after '-' and optional build metadata after '+'. parse cuts off build metadata first
 * and then the pre-release, checks each with the helpers above, and reads the three core numbers
 * into 64-bit fields. Any failure yields one error that quotes the text and gives the reason.
 * to_string writes the fields back in the same layout. operator<=> ranks by the core numbers and
 * then by pre-release identifiers, and never looks at build metadata.
 */
#include "shell/semver.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "text_parts.hpp"

namespace shell {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric part: digits only, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The check comes before the multiply, so value * 10 + digit never wraps. The largest accepted
    // number is 18446744073709551615; a last digit of 6 fails because 1844674407370955161 exceeds
    // (max - 6) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Pre-release identifiers: non-empty; numeric ones without leading zeros.
bool valid_pre(std::string_view pre) {
  for (std::string_view id : split_dots(pre)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

bool valid_build(std::string_view build) {
  for (std::string_view id : split_dots(build)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
  }
  return true;
}

// Numeric identifiers compare by value and rank below alphanumeric ones, and the rest compare byte
// by byte: "2" < "10" by length, "9" < "a", and "Beta" < "alpha" because upper case sorts first.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer one is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto fail = [&](const char* why) {
    return make_error("invalid semantic version \"" + std::string(text) + "\": " + why);
  };
  std::string_view rest = text;
  std::string_view build;
  // The first '+' is split off before any '-' is looked for, so a hyphen inside build metadata
  // stays there: "1.0.0+x-y" has build "x-y" and no pre-release.
  if (const auto plus = rest.find('+'); plus != rest.npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_build(build)) return fail("bad build metadata");
  }
  std::string_view pre;
  // Later hyphens belong to the pre-release, so "1.0.0-rc-1" has pre-release "rc-1". A bare
  // trailing '-' gives one empty identifier, which is refused.
  if (const auto dash = rest.find('-'); dash != rest.npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!valid_pre(pre)) return fail("bad pre-release");
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return fail("expected major.minor.patch");
  SemVer v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = parse_number(core[i]);
    if (!n) return fail("bad numeric part");
    *fields[i] = *n;
  }
  v.pre = std::string(pre);
  v.build = std::string(build);
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) s += '-' + pre;
  if (!build.empty()) s += '+' + build;
  return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without pre-release ranks above any with one.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  const auto a = split_dots(pre);
  const auto b = split_dots(other.pre);
  // When one list is a prefix of the other, the longer list wins, so 1.0.0-alpha < 1.0.0-alpha.1 <
  // 1.0.0-alpha.beta.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace shell
