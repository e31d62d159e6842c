// The context the in-memory suites start the core with: windows on the local page, own commands
// checked, and the keys a test names granted to the local pages of those windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/access.hpp"
#include "shell/app_context.hpp"

namespace testsupport {

// A grant to pages of the local scheme in windows matching any of the patterns.
inline shell::CommandGrant local_grant(const std::vector<std::string>& windows) {
  shell::CommandGrant grant;
  grant.page_origin.kind = shell::PageOrigin::Kind::Local;
  for (const std::string& window : windows) {
    grant.window_patterns.push_back(*shell::Glob::parse(window));
  }
  return grant;
}

// A grant to remote pages matching the origin in windows matching the pattern.
inline shell::CommandGrant remote_grant(const char* origin, const char* window) {
  shell::CommandGrant grant;
  grant.page_origin.kind = shell::PageOrigin::Kind::Remote;
  grant.page_origin.url_pattern = *shell::UrlPattern::parse(origin);
  grant.window_patterns.push_back(*shell::Glob::parse(window));
  return grant;
}

// What the suites vary; the rest of the context is the same for all of them. Every member has an
// initializer so that a test names only the ones it sets.
struct LocalContext {
  std::string identifier{};
  std::optional<std::string> product_name{};
  std::optional<std::string> version{};
  std::vector<std::string> windows{"main"};
  std::vector<std::string> local_keys{};  // granted to the local pages of every window above
};

inline shell::AppContext local_context(const LocalContext& wanted) {
  shell::AppContext ctx;
  ctx.config.identifier = wanted.identifier;
  ctx.config.product_name = wanted.product_name;
  ctx.config.version = wanted.version;
  for (const std::string& label : wanted.windows) {
    shell::WindowDefinition w;
    w.label = label;
    w.url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
    ctx.config.windows.push_back(w);
  }
  ctx.access.resolved.own_commands_checked = true;
  for (const std::string& key : wanted.local_keys) {
    ctx.access.resolved.allowed[key] = {local_grant(wanted.windows)};
  }
  return ctx;
}

}  // namespace testsupport
