/*
 * Reads typed arguments from a call's JSON payload by key, and turns each wrong type, range or
 * size into an invalid-argument text that names the command and the key. Optional readers go
 * through find_optional_arg, which treats an absent or null member as absent, while required
 * readers go through find_arg; the numeric and list readers share whole_number and read_list. On
 * top of these sit the window checks: read_target_label admits another window only when a grant's
 * pattern matches, check_page_window_label gates new page windows, read_new_window merges label
 * and url into the options, and read_rgba_args sizes a pixel buffer before reading it.
 */
#include "areas/area_args.hpp"

#include <limits>

#include "shell/args.hpp"

namespace shell::areas {
namespace {

// Wraps invalid_type_text in the command-and-key text, so every type failure in this file reads
// the same way.
Result<void> type_error(const Invoke& call, std::string_view key, const Json& found,
                        std::string_view expected) {
  return make_error(invalid_args_text(call.command, key, invalid_type_text(found, expected)));
}

// Accepts only JSON integers that are zero or more, returned as uint64: an unsigned value passes
// as it is, a signed one only when it is not negative, so -1 and any non-integer give nullopt.
// Unsigned is tested first so values above the int64 range are read without going through int64.
std::optional<std::uint64_t> whole_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

Result<std::uint32_t> u32_of(const Invoke& call, std::string_view key, const Json& v) {
  const auto n = whole_number(v);
  // Example: 4294967295 passes, while 4294967296 and -1 both give the same u32 type error.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    return type_error(call, key, v, "u32").error();
  }
  return static_cast<std::uint32_t>(*n);
}

// Shared body of the list readers. item turns one element into a T or nullopt, and the first
// element it refuses fails the whole list, with that element quoted in the message. The length is
// checked against max before any element is converted, so an overlong array costs no conversion
// work; a max of 0 admits only an empty array.
template <class T, class Item>
Result<std::vector<T>> read_list(const Invoke& call, std::string_view key, std::size_t max,
                                 std::string_view expected, Item&& item) {
  auto member = find_arg(call, key);
  if (!member) return member.error();
  const Json& v = **member;
  if (!v.is_array()) return type_error(call, key, v, expected).error();
  if (v.size() > max) {
    return make_error(
        invalid_args_text(call.command, key, "at most " + std::to_string(max) + " items"));
  }
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& element : v) {
    std::optional<T> value = item(element);
    if (!value) return type_error(call, key, element, expected).error();
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace

// Only a JSON payload has members; for any other payload the error comes from find_arg, so it
// matches the required readers. A payload that is JSON but not an object gives nullptr for every
// key, the same as absent.
Result<const Json*> find_optional_arg(const Invoke& call, std::string_view key) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (args == nullptr) return find_arg(call, key).error();  // the bytes-payload text
  if (!args->is_object()) return static_cast<const Json*>(nullptr);
  auto it = args->find(key);
  // An explicit null counts as absent, so {"label": null} behaves like leaving label out.
  if (it == args->end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<std::optional<std::string>> read_optional_string_arg(const Invoke& call,
                                                            std::string_view key) {
  auto member = find_optional_arg(call, key);
  if (!member) return member.error();
  // Absent gives an empty optional, not an error; only a present member of the wrong type fails.
  if (*member == nullptr) return std::optional<std::string>();
  if (!(*member)->is_string()) return type_error(call, key, **member, "a string").error();
  return std::optional<std::string>((*member)->get<std::string>());
}

Result<bool> read_bool_arg(const Invoke& call, std::string_view key) {
  return read_arg<bool>(call, key, [](const Json& v) -> Result<bool> {
    if (!v.is_boolean()) return make_error(invalid_type_text(v, "a boolean"));
    return v.get<bool>();
  });
}

Result<std::optional<bool>> read_optional_bool_arg(const Invoke& call, std::string_view key) {
  auto member = find_optional_arg(call, key);
  if (!member) return member.error();
  if (*member == nullptr) return std::optional<bool>();
  if (!(*member)->is_boolean()) return type_error(call, key, **member, "a boolean").error();
  return std::optional<bool>((*member)->get<bool>());
}

Result<std::uint32_t> read_u32_arg(const Invoke& call, std::string_view key) {
  auto member = find_arg(call, key);
  if (!member) return member.error();
  return u32_of(call, key, **member);
}

Result<std::optional<std::uint32_t>> read_optional_u32_arg(const Invoke& call,
                                                           std::string_view key) {
  auto member = find_optional_arg(call, key);
  if (!member) return member.error();
  if (*member == nullptr) return std::optional<std::uint32_t>();
  // Shares the range check of read_u32_arg, so the optional and required forms refuse the same
  // values.
  auto n = u32_of(call, key, **member);
  if (!n) return n.error();
  return std::optional<std::uint32_t>(*n);
}

Result<std::int32_t> read_i32_arg(const Invoke& call, std::string_view key) {
  return read_arg<std::int32_t>(call, key, [](const Json& v) -> Result<std::int32_t> {
    // Unsigned values are compared only against the int32 maximum, and signed ones against both
    // bounds. For example, 3000000000 and -2147483649 are refused and -2147483648 is accepted;
    // anything that is not an integer falls through to the i32 error.
    if (v.is_number_integer()) {
      if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
          return static_cast<std::int32_t>(n);
        }
      } else {
        const auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max()) {
          return static_cast<std::int32_t>(n);
        }
      }
    }
    return make_error(invalid_type_text(v, "i32"));
  });
}

Result<std::vector<std::string>> read_string_list_arg(const Invoke& call, std::string_view key,
                                                      std::size_t max) {
  return read_list<std::string>(call, key, max, "a sequence of strings",
                                [](const Json& v) -> std::optional<std::string> {
                                  if (!v.is_string()) return std::nullopt;
                                  return v.get<std::string>();
                                });
}

Result<std::vector<std::uint8_t>> read_bytes_arg(const Invoke& call, std::string_view key,
                                                 std::size_t max) {
  return read_list<std::uint8_t>(call, key, max, "a sequence of bytes (u8)",
                                 [](const Json& v) -> std::optional<std::uint8_t> {
                                   const auto n = whole_number(v);
                                   // Example: 255 becomes one byte, while 256 or -1 fails the list
                                   // with the bytes type error.
                                   if (!n || *n > 255) return std::nullopt;
                                   return static_cast<std::uint8_t>(*n);
                                 });
}

Result<std::vector<std::uint32_t>> read_u32_list_arg(const Invoke& call, std::string_view key,
                                                     std::size_t max) {
  return read_list<std::uint32_t>(call, key, max, "a sequence of u32",
                                  [](const Json& v) -> std::optional<std::uint32_t> {
                                    const auto n = whole_number(v);
                                    if (!n || *n > std::numeric_limits<std::uint32_t>::max())
                                      return std::nullopt;
                                    return static_cast<std::uint32_t>(*n);
                                  });
}

// True when any window pattern of any grant matches the label; with no grants, or grants with no
// patterns, nothing is granted.
bool label_granted(const Invoke& call, std::string_view label) {
  for (const CommandGrant& grant : call.grant.grants) {
    for (const Glob& pattern : grant.window_patterns) {
      if (pattern.matches(label)) return true;
    }
  }
  return false;
}

Result<std::string> read_target_label(const Invoke& call) {
  auto label = read_optional_string_arg(call, "label");
  if (!label) return label.error();
  // Naming the caller's own window, or naming none, needs no grant; any other label must match a
  // grant before it is returned.
  if (!*label || **label == call.window_label) return call.window_label;
  if (!label_granted(call, **label)) {
    return make_error(invalid_args_text(
        call.command, "label",
        "this call may not act on the window " + describe_json_value(Json(**label))));
  }
  return std::move(**label);
}

Result<void> check_page_window_label(std::string_view label) {
  // Builds the same refusal for each failing rule, quoting the label as JSON text.
  const auto refuse = [&] {
    return make_error("a window label is \"" + std::string(kPageWindowPrefix) +
                      "\" followed by 1 to " + std::to_string(kMaxPageWindowSuffix) +
                      " of A-Z a-z 0-9 _ -, found " +
                      describe_json_value(Json(std::string(label))));
  };
  if (!label.starts_with(kPageWindowPrefix)) return refuse();
  const std::string_view suffix = label.substr(kPageWindowPrefix.size());
  // Example: "meeting-" alone has an empty suffix and is refused, as is any suffix of 65
  // characters; "meeting-a_1" passes.
  if (suffix.empty() || suffix.size() > kMaxPageWindowSuffix) return refuse();
  for (char c : suffix) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return refuse();
  }
  return {};
}

Result<WindowDefinition> read_new_window(const Invoke& call) {
  auto label = read_string_arg(call, "label");
  if (!label) return label.error();
  // The label is checked before the options are read, so a bad label is reported even when the
  // options are also wrong.
  if (auto checked = check_page_window_label(*label); !checked) {
    return make_error(invalid_args_text(call.command, "label", checked.message()));
  }
  auto options = find_optional_arg(call, "options");
  if (!options) return options.error();
  // Works on a copy of the options so label and url can be written over members of the same name;
  // absent options start from an empty map.
  Json merged = *options == nullptr ? Json::object() : **options;
  if (!merged.is_object()) return type_error(call, "options", merged, "a map").error();
  merged["label"] = *label;
  auto url = find_optional_arg(call, "url");
  if (!url) return url.error();
  // url is copied in whatever its JSON type, and read_window_definition judges it along with the
  // other options.
  if (*url != nullptr) merged["url"] = **url;
  auto definition = read_window_definition(merged);
  if (!definition)
    return make_error(invalid_args_text(call.command, "options", definition.message()));
  // Set after parsing, so the result is flagged create whatever the options held.
  definition->create = true;
  return definition;
}

Result<RgbaArgs> read_rgba_args(const Invoke& call) {
  RgbaArgs out;
  auto width = read_u32_arg(call, "width");
  if (!width) return width.error();
  auto height = read_u32_arg(call, "height");
  if (!height) return height.error();
  // Each side must be 1 to kMaxImageSide; the error names width when width is the bad side,
  // otherwise height.
  if (*width == 0 || *height == 0 || *width > kMaxImageSide || *height > kMaxImageSide) {
    return make_error(
        invalid_args_text(call.command, *width == 0 || *width > kMaxImageSide ? "width" : "height",
                          "an image side has 1 to " + std::to_string(kMaxImageSide) + " pixels"));
  }
  // Computed in size_t after the side check, so it is at most 4096 × 4096 × 4 = 67108864. Example:
  // 2048 × 2048 × 4 = 16777216 equals kMaxImageBytes and passes, while 2049 × 2048 is refused.
  const std::size_t expected = std::size_t{*width} * *height * 4;
  if (expected > kMaxImageBytes) {
    return make_error(
        invalid_args_text(call.command, "rgba",
                          "an image holds at most " + std::to_string(kMaxImageBytes) + " bytes"));
  }
  // Passing expected as max refuses a longer array before its elements are converted; a shorter
  // array is caught by the size check below.
  auto rgba = read_bytes_arg(call, "rgba", expected);
  if (!rgba) return rgba.error();
  if (rgba->size() != expected) {
    return make_error(invalid_args_text(call.command, "rgba",
                                        "expected " + std::to_string(expected) +
                                            " bytes (width × height × 4), found " +
                                            std::to_string(rgba->size())));
  }
  out.rgba = std::move(*rgba);
  out.width = *width;
  out.height = *height;
  return out;
}

}  // namespace shell::areas
