// The text form of a page's command call and of its answer, as they cross the page channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// A call: the JSON text [id, command, args] with id a positive integer.
struct PageCall {
  std::uint64_t id = 0;
  std::string command;
  Json args;
};

// Nesting deeper than this is refused before parsing, so no reader recurses without bound.
inline constexpr std::size_t kMaxCallNesting = 128;

// Refuses anything but [positive integer, string, any JSON value], and a text that holds a NUL
// byte. When the text begins with a valid id but cannot be read further (nested too deeply, not
// JSON, a NUL, the wrong shape), *id_out receives it so that the call can still be answered.
Result<PageCall> parse_page_call(std::string_view text, std::uint64_t* id_out = nullptr);

// The answer [id, ok, value], value being JSON text already.
std::string page_reply(std::uint64_t id, bool ok, std::string_view json_value);

// Where a page's origin is compared with its relay's stamp: the origin of a web view's address,
// or nothing when it has none that could call (no address, an opaque origin, a parse failure).
std::optional<std::string> caller_origin(std::string_view address, std::string_view local_scheme);
// The same for an address already parsed.
std::optional<std::string> caller_origin(const Url& url, std::string_view local_scheme);

}  // namespace shell
