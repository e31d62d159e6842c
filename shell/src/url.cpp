// A parser for absolute URLs that follows the web's URL rules for the parts the shell needs:
// special schemes with their hosts, IPv4/IPv6 literals, ports, dot segments and percent-encoding,
// and hierarchical or opaque URLs of other schemes. Relative references and non-ASCII host names
// are refused rather than guessed at.
#include "shell/url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_parts.hpp"

namespace shell {
namespace {

// Every failure in this file uses this prefix, so callers see "invalid URL: <reason>".
Error url_error(std::string_view reason) {
  return make_error("invalid URL: " + std::string(reason));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Assumes is_hex(c); letters of either case map to 10 to 15, so 'B' and 'b' both give 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

// The percent-encode sets, as predicates over a byte.
bool in_c0_control_set(unsigned char c) {
  // DEL and every byte from 0x80 up fall in this set, so a UTF-8 character is escaped byte by
  // byte. Each later set adds characters to one defined before it.
  return c < 0x20 || c > 0x7e;
}
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
  return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

template <class Pred>
void append_encoded(std::string& out, std::string_view in, Pred in_set) {
  // Escapes use upper-case hex: a space becomes "%20" and the two bytes of "é" become "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

// Only a '%' followed by two hex digits is decoded and anything else is copied, so "%41" gives "A"
// while "%zz" or a trailing "%4" stays as written.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// '%' is not in this list, so a host of a non-special scheme keeps its percent-escapes.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  // Applied after percent-decoding, so "%25", which decodes to '%', is refused, and so are escaped
  // controls.
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// One dotted part of an IPv4 address: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal. "0x" with no digits leaves an empty part and reads as 0, "010" reads
  // as 8, and "09" fails.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffull) value = 0x100000000ull;  // saturate: too big either way
  }
  return value;
}

// A host whose last label is a number is an IPv4 address (and must parse as one).
bool ends_in_number(std::string_view host) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number; "." alone does not.
  if (host.ends_with('.')) {
    if (host.size() == 1) return false;
    host.remove_suffix(1);
  }
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // A last label that is not all digits still counts when it parses as a number, such as "0x1f".
  // "example.com" ends in "com", which fails in radix 10, so it stays a domain; "foo.09" counts as
  // a number and is then rejected by parse_ipv4.
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // Only a single trailing empty part, left by a final dot, is dropped; empty parts elsewhere fail
  // in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return url_error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return url_error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return url_error("invalid IPv4 address");
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return url_error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xff) + '.' + std::to_string((address >> 16) & 0xff) +
         '.' + std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

// The text between the brackets of an IPv6 literal; returns the canonical bracketed form.
Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> pieces{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t i = 0;
  auto fail = [] { return url_error("invalid IPv6 address"); };
  // compress is the piece index at which the zero run is inserted. A leading "::" sets it to 1 and
  // leaves piece at 1.
  if (i < in.size() && in[i] == ':') {
    if (i + 1 >= in.size() || in[i + 1] != ':') return fail();
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return fail();
    // A ':' at the top of the loop is the second colon of a "::", because the colon after each
    // piece is consumed below; a second "::" fails.
    if (in[i] == ':') {
      if (compress) return fail();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads at most four hex digits per piece. A fifth leaves a character that is neither ':' nor
    // '.', which fails below.
    while (length < 4 && i < in.size() && is_hex(in[i])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      // The digits just read are read again as a decimal IPv4 part. The part must fit in the last
      // two pieces, so piece can be at most 6.
      i -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return fail();
          }
        }
        if (i >= in.size() || !is_digit(in[i])) return fail();
        while (i < in.size() && is_digit(in[i])) {
          unsigned digit = static_cast<unsigned>(in[i] - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            // A part may not have a leading zero: "01" fails, while "0" alone is accepted.
            return fail();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return fail();
          ++i;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A ':' that ends the text fails, so "1:" is refused. "1::" passes because its second colon
      // is taken as compression on the next turn.
      if (i >= in.size()) return fail();
    } else if (i < in.size()) {
      return fail();
    }
    pieces[piece++] = static_cast<std::uint16_t>(value);
  }
  // The pieces written after the "::" are moved to the end. For "1::2", pieces[0] is 1, compress
  // is 2 and pieces[2] is 2; swaps is 1, so pieces[2] trades with the zero in pieces[7], giving
  // 1:0:0:0:0:0:0:2.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }

  // Serialise: lower-case hex, the first longest run of two or more zero pieces as "::".
  int best_start = -1, best_length = 1;
  // Only runs of two or more count, because best_length starts at 1, and the strict comparison
  // keeps the earliest of equal runs. 1:0:0:2:0:0:0:3 prints as "[1:0:0:2::3]", and all zeros
  // print as "[::]".
  for (int s = 0; s < 8;) {
    if (pieces[s] != 0) {
      ++s;
      continue;
    }
    int e = s;
    while (e < 8 && pieces[e] == 0) ++e;
    if (e - s > best_length) {
      best_start = s;
      best_length = e - s;
    }
    s = e;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int p = 0; p < 8; ++p) {
    if (ignore_zero && pieces[p] == 0) continue;
    ignore_zero = false;
    // The run's first piece writes "::" at the start, or else ":" after the separator the previous
    // piece left; the rest of the run is skipped.
    if (p == best_start) {
      out += p == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = pieces[p];
    do {
      hex.insert(hex.begin(), kHex[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (p != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    // Bracketed text is taken as IPv6 for every scheme, and the closing bracket must end the host.
    if (in.back() != ']' || in.size() < 2) return url_error("invalid IPv6 address");
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    // A host of another scheme stays as written apart from case and encoding.
    for (char c : in) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return url_error("invalid character in host");
      }
    }
    std::string out;
    // Percent-escapes are not decoded for these hosts; only controls and bytes from 0x80 up are
    // escaped before the case is folded.
    append_encoded(out, in, in_c0_control_set);
    for (char& c : out) c = to_lower(c);
    return out;
  }
  // Special hosts are decoded first, so "%41.com" becomes "a.com" after the case is folded byte by
  // byte below.
  std::string domain = percent_decode(in);
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return url_error("non-ASCII host names are not supported");
    if (is_forbidden_domain_char(u)) return url_error("invalid character in host");
    c = to_lower(c);
  }
  if (domain.empty()) return url_error("empty host");
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Dots may be percent-encoded in either case, so ".%2E", "%2e." and "%2E%2e" all count as "..".
bool is_single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    return (s[0] == '.' && (s.substr(1) == "%2e" || s.substr(1) == "%2E")) ||
           ((s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") && s[3] == '.');
  }
  if (s.size() == 6) {
    return (s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") &&
           (s.substr(3) == "%2e" || s.substr(3) == "%2E");
  }
  return false;
}

// A hierarchical path: segments split on '/' (and '\\' for special schemes), dot segments resolved.
// Built in place: dropping the last segment cuts the output back to its last '/'.
std::string parse_path(std::string_view in, bool special) {
  std::string out;
  out.reserve(in.size() + 1);
  auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::size_t start = 0;
  // One leading separator is skipped, and text without one is read the same way, so "a" and "/a"
  // both give "/a"; empty text gives "/".
  if (!in.empty() && is_separator(in[0])) start = 1;
  while (true) {
    std::size_t end = start;
    while (end < in.size() && !is_separator(in[end])) ++end;
    std::string_view segment = in.substr(start, end - start);
    bool last = end >= in.size();
    if (is_double_dot(segment)) {
      // out is empty or starts with '/', so rfind finds a separator. ".." at the root does
      // nothing, so "/../a" gives "/a".
      if (!out.empty()) out.resize(out.rfind('/'));
      // A final dot segment still leaves a trailing slash: "/a/b/.." and "/a/." both give "/a/".
      if (last) out += '/';
    } else if (is_single_dot(segment)) {
      if (last) out += '/';
    } else {
      // Each kept segment is escaped with the path set; "/a/b/../c" gives "/a/c".
      out += '/';
      append_encoded(out, segment, in_path_set);
    }
    if (last) break;
    start = end + 1;
  }
  return out;
}

// A drive letter such as "C:" or "c|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

// The schemes that get a value here are the special ones everywhere in this file. file gets 0,
// which marks it special without a usable port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return 0;
  return std::nullopt;
}

Result<Url> parse_url(std::string_view text) {
  // Leading and trailing controls and spaces are dropped, tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  std::string_view input = text;
  // A copy is made only when tabs or newlines must be removed; input then views cleaned, which
  // lives until the call returns.
  if (text.find_first_of("\t\n\r") != std::string_view::npos) {
    for (char c : text) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }

  Url url;
  if (input.empty() || !is_alpha(input[0])) return url_error("missing scheme");
  std::size_t colon = 0;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  // The scheme must end in ':', so "example.com" fails for lack of a colon and "1a:" for its first
  // digit.
  if (colon >= input.size() || input[colon] != ':') return url_error("missing scheme");
  for (char c : input.substr(0, colon)) url.scheme += to_lower(c);
  std::string_view rest = input.substr(colon + 1);

  // Fragment and query come off the end first; neither can contain the other's delimiter first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // '#' is searched before '?', so "x:y#a?b" has fragment "a?b" and no query; a '#' with nothing
    // after it gives an empty fragment, not none.
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  const auto scheme_port = default_port(url.scheme);
  const bool special = scheme_port.has_value();
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query.emplace();
    // Special schemes also escape '\''.
    append_encoded(*url.query, rest.substr(q + 1), special ? in_special_query_set : in_query_set);
    rest = rest.substr(0, q);
  }

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  if (url.scheme == "file") {
    // Without the two slashes the whole rest is path: "file:/x" and "file:x" both give path "/x".
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      std::string_view host = rest.substr(0, end);
      if (is_windows_drive_letter(host)) {
        // "file://C:/x": the drive letter belongs to the path.
        url.path = parse_path(rest, true);
        return url;
      }
      if (!host.empty()) {
        auto parsed = parse_host(host, true);
        if (!parsed) return parsed.error();
        if (*parsed != "localhost") url.host = std::move(*parsed);
      }
      rest.remove_prefix(end);
    }
    url.path = parse_path(rest, true);
    return url;
  }

  bool has_authority;
  if (special) {
    // Special schemes always have an authority; any run of slashes leads to it.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else {
    // Other schemes have an authority only after exactly "//".
    has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
    if (has_authority) rest.remove_prefix(2);
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    // The last '@' ends the userinfo, so earlier ones stay in it escaped: "a@b@h" gives username
    // "a%40b". The first ':' splits user from password, and later colons are escaped into the
    // password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto sep = userinfo.find(':');
      append_encoded(url.username, userinfo.substr(0, sep), in_userinfo_set);
      if (sep != std::string_view::npos) {
        append_encoded(url.password, userinfo.substr(sep + 1), in_userinfo_set);
      }
      if (authority.empty()) return url_error("empty host");
    }

    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    std::size_t port_colon = std::string_view::npos;
    // A port may follow a bracketed host only directly after ']'; otherwise the first ':' starts
    // the port.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return url_error("invalid IPv6 address");
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return url_error("invalid character after IPv6 address");
        port_colon = close + 1;
      }
    } else {
      port_colon = authority.find(':');
    }
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }

    if (host.empty()) {
      if (special) return url_error("empty host");
      if (port_text || !url.username.empty() || !url.password.empty()) {
        return url_error("empty host");
      }
    } else {
      auto parsed = parse_host(host, special);
      if (!parsed) return parsed.error();
      url.host = std::move(*parsed);
    }

    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return url_error("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits cannot wrap.
        if (port > 65535) return url_error("port number out of range");
      }
      if (!scheme_port || *scheme_port != port) url.port = static_cast<std::uint16_t>(port);
    }

    // Special URLs always get a path, at least "/"; other schemes keep an empty path when nothing
    // follows the authority.
    if (special || !rest.empty()) url.path = parse_path(rest, special);
    return url;
  }

  // Without an authority, a path that starts with '/' is resolved like any other path; otherwise
  // the path is opaque.
  if (!rest.empty() && rest.front() == '/') {
    url.path = parse_path(rest, false);
  } else {
    // An opaque path ("mailto:a@b", "about:blank") is kept as written.
    append_encoded(url.path, rest, in_c0_control_set);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  const bool authority = default_port(scheme).has_value() || !host.empty();
  if (authority) {
    out += "//";
    // Userinfo appears only when a username or password is set, and the ':' only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    out += "/.";  // keeps a path that starts with "//" from reading as an authority
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "file" || host.empty()) return "null";
  std::string out = scheme + "://" + host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

}  // namespace shell
