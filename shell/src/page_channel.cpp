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

}  // namespace

Result<PageCall> parse_page_call(std::string_view text, std::uint64_t* id_out) {
  if (!nesting_within(text, kMaxCallNesting)) return call_error("nested too deeply");
  Json call = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (call.is_discarded()) return call_error("not JSON");
  if (!call.is_array() || call.empty()) return call_error("expected [id, command, args]");
  const Json& id = call[0];
  // Ids travel as JavaScript numbers: positive integers up to 2^53.
  constexpr std::uint64_t kMaxId = std::uint64_t{1} << 53;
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
