#include "shell/page_channel.hpp"

#include <limits>

#include "shell/url.hpp"

namespace shell {
namespace {

// Deepest [ / { nesting outside strings; stops counting once past the limit.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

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
  if (!nesting_within(text, kMaxCallNesting)) return call_error("nested too deeply");
  Json call = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (call.is_discarded()) return call_error("not JSON");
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
