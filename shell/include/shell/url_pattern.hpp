#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// A URL pattern built from a constructor text such as "https://host"; matches URLs component by
// component (protocol, username, password, hostname, port, pathname, search, hash), where "*" in
// a component stands for any run of characters. A component the text leaves out matches anything,
// except the port: a pattern without a port admits only the scheme's default port. An empty or
// "/" pathname, and an empty search or hash, match anything.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view constructor_text);
  bool matches(const Url& url) const;
  const std::string& source() const;

  struct Compiled;

 private:
  // Shared and immutable, so that grants that carry the pattern copy cheaply.
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace shell
