// Reading a command's arguments by key, with the texts that the page receives on a bad argument.
#pragma once

#include <string>
#include <string_view>

#include "shell/invoke.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"

namespace shell {

// How a refused JSON value is described: null, boolean `true`, integer `-3`, floating point `0.5`,
// string "a\"b", sequence, map.
std::string describe_json_value(const Json& value);

// The kind of a JSON value as an option's message names it: null, a boolean, a number, a string,
// an array, an object.
const char* json_kind_text(const Json& value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type_text(const Json& found, std::string_view expected);

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// The member of the call's argument object under key. The error is the whole argument-error text:
// a missing key (also when the arguments are not an object) or a bytes payload.
Result<const Json*> find_arg(const Invoke& call, std::string_view key);

// A JSON number of any kind, as a 64-bit float. Errors are argument-error texts.
Result<double> read_number_arg(const Invoke& call, std::string_view key);
// A JSON string. Errors are argument-error texts.
Result<std::string> read_string_arg(const Invoke& call, std::string_view key);
// The same, the string moved out of the call's arguments rather than copied (a large argument is
// not held twice); the member is left an empty string.
Result<std::string> take_string_arg(Invoke& call, std::string_view key);

// A member read by a reader of its own, whose error text becomes the reason of the argument error.
template <class T, class Reader>
Result<T> read_arg(const Invoke& call, std::string_view key, Reader&& reader) {
  auto member = find_arg(call, key);
  if (!member) return member.error();
  Result<T> value = reader(**member);
  if (!value) return make_error(invalid_args_text(call.command, key, value.message()));
  return value;
}

}  // namespace shell
