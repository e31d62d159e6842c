#include "shell/url_pattern.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text_parts.hpp"

namespace shell {
namespace {

// One component: anything, an exact text, or a text with "*" wildcards.
struct Component {
  enum class Kind { Any, Exact, Wildcard };
  Kind kind = Kind::Any;
  std::string text;

  // Only a bare "*" stays Any, with empty text; "*.test" becomes Wildcard and "a.test" becomes
  // Exact. An empty text is Exact, so it accepts only an empty value.
  static Component from(std::string text) {
    Component c;
    if (text == "*") return c;
    c.kind = text.find('*') == std::string::npos ? Kind::Exact : Kind::Wildcard;
    c.text = std::move(text);
    return c;
  }

  bool matches(std::string_view value) const {
    switch (kind) {
      case Kind::Any:
        return true;
      case Kind::Exact:
        return value == text;
      case Kind::Wildcard:
        break;
    }
    // Wildcard texts are handed to star_match.
    return star_match(text, value);
  }
};

Error pattern_error(std::string_view text, std::string_view reason) {
  return make_error("invalid URL pattern `" + std::string(text) + "`: " + std::string(reason));
}

// Characters of the full pattern syntax (groups, modifiers, escapes) that this reader does not
// take; refusing them keeps a pattern from meaning something else than it reads.
bool has_unsupported_syntax(std::string_view s) {
  return s.find_first_of("(){}+\\:") != std::string_view::npos;
}

}  // namespace

struct UrlPattern::Compiled {
  std::string source;
  Component protocol, username, password, hostname, pathname, search, hash;
  // Set only by ":*", and it then overrides port entirely.
  bool any_port = false;
  std::optional<std::uint16_t> port;  // nullopt: the default port only
};

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::string(text);

  auto sep = text.find("://");
  // A position of 0 refuses "://host", which has no protocol at all.
  if (sep == std::string_view::npos || sep == 0) return pattern_error(text, "missing protocol");
  std::string protocol;
  for (char c : text.substr(0, sep)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.' || c == '*')) {
      return pattern_error(text, "invalid protocol");
    }
    // ASCII letters are lowercased, so "HTTPS" and "https" compile alike; a lone "*" protocol
    // becomes Any.
    protocol += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest = text.substr(sep + 3);

  std::string hash, search, pathname;
  // The fragment is cut first, so '?' and '/' inside it stay there. For example, "/a?b#c?d" gives
  // hash "c?d", search "b" and pathname "/a".
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    hash = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    search = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest;
  // The pathname keeps its leading slash; only the text before it is the authority.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    pathname = rest.substr(slash);
    authority = rest.substr(0, slash);
  }

  // With no userinfo, both fields stay Any. The last '@' splits, so "a@b@h" has userinfo "a@b".
  // "u" leaves the password Any, while "u:" makes it Exact and empty.
  std::string username = "*", password = "*";
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    username = userinfo.substr(0, colon);
    password = colon == std::string_view::npos ? "*" : std::string(userinfo.substr(colon + 1));
  }

  std::string_view host = authority, port_text;
  bool has_port = false;
  std::size_t colon = std::string_view::npos;
  if (!authority.empty()) {
    // A bracketed host looks for "]:" so that the colons inside the brackets are not taken for the
    // port separator.
    colon = authority.front() == '[' ? authority.find("]:") : authority.find(':');
  }
  if (colon != std::string_view::npos) {
    // This step moves the index from ']' to ':', so the host keeps its bracket. For "[::1]:8080",
    // find gives 4, then 5, which yields host "[::1]" and port "8080".
    if (authority.front() == '[') ++colon;
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return pattern_error(text, "missing hostname");
  std::string hostname;
  for (char c : host) hostname += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Bracketed hosts skip the syntax check because their colons would fail it.
  if (has_unsupported_syntax(hostname.front() == '[' ? std::string_view() : hostname) ||
      has_unsupported_syntax(pathname) || hostname.find_first_of(" /?#@") != std::string::npos) {
    return pattern_error(text, "unsupported pattern syntax");
  }

  // A bare ":" with no digits leaves port unset, the same as writing no port.
  if (has_port && port_text == "*") {
    compiled->any_port = true;
  } else if (has_port && !port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return pattern_error(text, "invalid port");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // The check runs after each digit, so the value cannot overflow. "65536" fails, while
      // leading zeros pass, so "0080" is read as 80.
      if (port > 65535) return pattern_error(text, "invalid port");
    }
    // A port equal to default_port(protocol) is left unset, the same as naming no port.
    if (default_port(protocol) != port) compiled->port = static_cast<std::uint16_t>(port);
  }

  // Widening: a pattern that names only an origin admits every path, query and fragment on it.
  if (pathname.empty() || pathname == "/") pathname = "*";
  if (search.empty()) search = "*";
  if (hash.empty()) hash = "*";

  compiled->protocol = Component::from(std::move(protocol));
  compiled->username = Component::from(std::move(username));
  compiled->password = Component::from(std::move(password));
  compiled->hostname = Component::from(std::move(hostname));
  compiled->pathname = Component::from(std::move(pathname));
  compiled->search = Component::from(std::move(search));
  compiled->hash = Component::from(std::move(hash));

  UrlPattern pattern;
  pattern.compiled_ = std::move(compiled);
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // A pattern that parse did not produce matches nothing.
  if (!compiled_) return false;
  const Compiled& c = *compiled_;
  // Unless any_port is set, the URL's port must equal the stored one exactly: both unset, or the
  // same number.
  if (!c.any_port && url.port != c.port) return false;
  // An absent query or fragment is matched as empty text.
  static const std::string kEmpty;
  return c.protocol.matches(url.scheme) && c.hostname.matches(url.host) &&
         c.username.matches(url.username) && c.password.matches(url.password) &&
         c.pathname.matches(url.path) && c.search.matches(url.query ? *url.query : kEmpty) &&
         c.hash.matches(url.fragment ? *url.fragment : kEmpty);
}

const std::string& UrlPattern::source() const {
  // An unparsed pattern reports an empty source.
  static const std::string kNone;
  return compiled_ ? compiled_->source : kNone;
}

}  // namespace shell
