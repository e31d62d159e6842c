#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

// A URL pattern built from a constructor text; matches URLs component by component.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view constructor_text);
  bool matches(const Url& url) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

}  // namespace shell
