// Absolute URLs of the special schemes (http, https, ws, wss, ftp, file) and the shell's own
// local scheme, parsed into their parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

struct Url {
  std::string scheme;  // lower-case, without the ':'
  std::string username;
  std::string password;
  std::string host;                     // lower-case
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::string path;                     // dot segments resolved; "/" at least for special schemes
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  std::string href() const;
  // "scheme://host[:port]" for a URL with a host other than a file URL (this includes the
  // shell's own local scheme, whose origin web views report in that form); "null" otherwise.
  std::string origin() const;

  bool operator==(const Url&) const = default;
};

Result<Url> parse_url(std::string_view text);

// The default port of a special scheme (http and ws 80, https and wss 443, ftp 21); 0 for file,
// which is special but has none; nullopt for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace shell
