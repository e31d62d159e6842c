#include "shell/page_channel.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "shell/url.hpp"

namespace shell {
namespace {

// Builds the document from the parser's events. Strings and keys are taken over from the
// parser's buffer instead of copied (a large argument is one long string), and nesting past the
// limit stops the parse where it occurs, with no pass of its own over the text.
class CallBuilder {
 public:
  CallBuilder(Json& root, std::size_t limit) : root_(root), limit_(limit) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
  bool string(Json::string_t& value) { return place(std::move(value)); }
  bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool key(Json::string_t& name) {
    // A repeated key keeps its last value, as the library's own reader does.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool too_deep() const { return too_deep_; }

 private:
  template <class Value>
  Json* put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool place(Value&& value) {
    put(std::forward<Value>(value));
    return true;
  }
  bool open(Json::value_t type) {
    if (open_.size() >= limit_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(put(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::size_t limit_;
  std::vector<Json*> open_;  // the arrays and objects being filled, innermost last
  Json* member_ = nullptr;   // where the value after a key goes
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
  CallBuilder builder(call, kMaxCallNesting);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return call_error(builder.too_deep() ? "nested too deeply" : "not JSON");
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
