#include "shell/page_channel.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "shell/url.hpp"

namespace shell {
namespace {

// Reads the call's JSON text into a document in one pass, accepting and refusing exactly what
// the JSON library's reader does (RFC 8259, UTF-8 checked, a leading BOM skipped, a repeated key
// keeping its last value). Its own because a large argument is one long string: runs of plain
// characters are appended whole, where the library's reader costs a few times the text's length
// in per-character work. Nesting past the limit stops the read where it occurs.
class CallReader {
 public:
  enum class Outcome { kRead, kNotJson, kTooDeep };

  CallReader(std::string_view text, std::size_t limit)
      : p_(text.data()), end_(text.data() + text.size()), limit_(limit) {}

  Outcome read(Json& out) {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
        static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF) {
      p_ += 3;
    }
    skip_space();
    if (!value(out, 0)) return too_deep_ ? Outcome::kTooDeep : Outcome::kNotJson;
    skip_space();
    return p_ == end_ ? Outcome::kRead : Outcome::kNotJson;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(Json& out, std::size_t depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        out = Json::value_t::string;
        return string(out.get_ref<Json::string_t&>());
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool open(std::size_t depth) {
    if (depth >= limit_) {
      too_deep_ = true;
      return false;
    }
    ++p_;
    return true;
  }

  bool array(Json& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Json::value_t::array;
    auto& items = out.get_ref<Json::array_t&>();
    if (take(']')) return true;
    do {
      if (!value(items.emplace_back(), depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  bool object(Json& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Json::value_t::object;
    auto& members = out.get_ref<Json::object_t&>();
    if (take('}')) return true;
    std::string key;
    do {
      skip_space();
      key.clear();
      if (p_ == end_ || *p_ != '"' || !string(key) || !take(':')) return false;
      auto [member, added] = members.try_emplace(std::move(key));
      if (!added) member->second = Json();
      if (!value(member->second, depth + 1)) return false;
    } while (take(','));
    return take('}');
  }

  // At the opening quote; appends the string's characters to `out`.
  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;  // control characters must be escaped
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      if (!escape(out)) return false;
    }
  }

  // The length of the well-formed UTF-8 sequence at p_, or 0.
  std::size_t utf8_sequence() const {
    const auto at = [&](std::size_t i) -> unsigned {
      return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    const unsigned c = at(0);
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    if (in(c, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(c, 0xE0, 0xEF)) {
      const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = c == 0xED ? 0x9F : 0xBF;
      return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(c, 0xF0, 0xF4)) {
      const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
      return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // At a backslash.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = *p_++;
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?: an integer that fits 64 bits keeps its kind
  // (unsigned when not negative), anything else is a double; a double past the largest finite
  // value is refused and one below the smallest reads as zero, as the library does.
  bool number(Json& out) {
    const char* start = p_;
    const auto digits = [&] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    const char* int_start = p_;
    const auto int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && *int_start == '0')) return false;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return false;
      integer = false;
    }
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = static_cast<Json::number_integer_t>(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = static_cast<Json::number_unsigned_t>(v);
          return true;
        }
      }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(start, p_, v);
    if (ec == std::errc::result_out_of_range) {
      if (exceeds_double(start, p_)) return false;
      v = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != p_) {
      return false;
    }
    out = static_cast<Json::number_float_t>(v);
    return true;
  }

  // Whether a number out of a double's range is too large (rather than too small): the power of
  // ten of its first significant digit decides, as the two ranges lie far apart.
  static bool exceeds_double(const char* p, const char* end) {
    if (*p == '-') ++p;
    const char* mantissa_end = std::find_if(p, end, [](char c) { return c == 'e' || c == 'E'; });
    const char* point = std::find(p, mantissa_end, '.');
    long long lead = point - p - 1;  // the power of ten of the digit at p
    const char* d = p;
    for (; d != mantissa_end && (*d == '0' || *d == '.'); ++d) {
      if (*d == '0') --lead;
    }
    if (d == mantissa_end) return false;  // zero
    if (d > point) ++lead;                // the point was passed: it holds no power of ten
    long long exponent = 0;
    const char* e = mantissa_end;
    if (e != end) {
      ++e;
      const bool minus = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      for (; e != end; ++e)
        exponent = std::min<long long>(exponent * 10 + (*e - '0'), 1'000'000'000);
      if (minus) exponent = -exponent;
    }
    return lead + exponent > 0;
  }

  const char* p_;
  const char* end_;
  std::size_t limit_;
  bool too_deep_ = false;
};

Error call_error(std::string_view what) {
  return make_error("invalid page call: " + std::string(what));
}

// Ids travel as JavaScript numbers: positive integers up to 2^53.
constexpr std::uint64_t kMaxId = std::uint64_t{1} << 53;

// The id of a text that begins "[<digits>,", as the page API writes every call, or 0: read
// before anything else, so that a call which cannot be read any further is still answered.
std::uint64_t leading_id(std::string_view text) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
      ++i;
    }
  };
  skip_space();
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  skip_space();
  std::uint64_t id = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 17) {
    id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || (digits > 1 && text[i - digits] == '0')) return 0;
  skip_space();
  if (i >= text.size() || text[i] != ',') return 0;
  return id <= kMaxId ? id : 0;
}

}  // namespace

Result<PageCall> parse_page_call(std::string_view text, std::uint64_t* id_out) {
  if (id_out != nullptr) *id_out = leading_id(text);
  // JSON has no raw NUL; one in the text is refused rather than read up to.
  if (text.find('\0') != std::string_view::npos) return call_error("the text holds a NUL byte");
  Json call;
  switch (CallReader(text, kMaxCallNesting).read(call)) {
    case CallReader::Outcome::kRead:
      break;
    case CallReader::Outcome::kTooDeep:
      return call_error("nested too deeply");
    case CallReader::Outcome::kNotJson:
      return call_error("not JSON");
  }
  if (!call.is_array() || call.empty()) return call_error("expected [id, command, args]");
  const Json& id = call[0];
  std::uint64_t id_value = 0;
  if (id.is_number_unsigned()) {
    id_value = id.get<std::uint64_t>();
  } else if (id.is_number_float()) {
    double d = id.get<double>();
    if (d >= 1 && d <= static_cast<double>(kMaxId) &&
        d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      id_value = static_cast<std::uint64_t>(d);
    }
  }
  if (id_value == 0 || id_value > kMaxId) return call_error("the id is not a positive integer");
  if (id_out != nullptr) *id_out = id_value;
  if (call.size() != 3) return call_error("expected [id, command, args]");
  if (!call[1].is_string()) return call_error("the command is not a string");
  PageCall out;
  out.id = id_value;
  out.command = call[1].get<std::string>();
  out.args = std::move(call[2]);
  return out;
}

std::string page_reply(std::uint64_t id, bool ok, std::string_view json_value) {
  std::string out;
  out.reserve(json_value.size() + 32);
  out += '[';
  out += std::to_string(id);
  out += ok ? ",true," : ",false,";
  out += json_value;
  out += ']';
  return out;
}

std::optional<std::string> caller_origin(std::string_view address, std::string_view local_scheme) {
  if (address.empty()) return std::nullopt;
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  return caller_origin(*url, local_scheme);
}

std::optional<std::string> caller_origin(const Url& url, std::string_view local_scheme) {
  if (url.scheme == local_scheme) {
    if (url.host.empty()) return std::nullopt;
    return url.scheme + "://" + url.host;
  }
  std::string origin = url.origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

}  // namespace shell
