/*
 * Admits or refuses one command call of a page against a resolved access table: a refused key gets
 * "Command <key> not allowed by ACL", and an admitted one gets the grants that fit the caller and
 * the scopes those grants name.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "shell/access.hpp"

namespace shell {
namespace {

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const Glob& g) { return g.matches(label); });
}

// A local grant admits only local pages; any other grant needs a remote page and a URL pattern
// that matches its address.
bool origin_matches(const PageOrigin& origin, const CallerPage& page) {
  if (origin.kind == PageOrigin::Kind::Local) return page.local;
  return !page.local && origin.url_pattern && origin.url_pattern->matches(page.url);
}

Error refusal(std::string_view key) {
  return make_error("Command " + std::string(key) + " not allowed by ACL");
}

}  // namespace

Result<AdmittedCall> check_access(const ResolvedAccess& table, std::string_view key,
                                  std::string_view window_label, std::string_view webview_label,
                                  const CallerPage& page) {
  const bool facility = key.starts_with("plugin:");
  // Every facility key except the channel fetch is checked; an own command skips the table only
  // for a local page when own_commands_checked is false, and then the call is admitted with no
  // grants or scopes.
  const bool checked =
      facility ? key != kChannelFetchCommand : (!page.local || table.own_commands_checked);
  if (!checked) return AdmittedCall{};

  const std::string key_text(key);
  // A denial wins even when the key is also allowed.
  if (table.denied.contains(key_text)) return refusal(key);
  auto entry = table.allowed.find(key_text);
  if (entry == table.allowed.end()) return refusal(key);

  AdmittedCall call;
  for (const CommandGrant& grant : entry->second) {
    if (!origin_matches(grant.page_origin, page)) continue;
    // Either label suffices: the web view's or the window's.
    if (!any_matches(grant.webview_patterns, webview_label) &&
        !any_matches(grant.window_patterns, window_label)) {
      continue;
    }
    call.grants.push_back(grant);
  }
  if (call.grants.empty()) return refusal(key);

  // Each scope once, in the order the kept grants name them.
  std::vector<std::uint64_t> seen;
  for (const CommandGrant& grant : call.grants) {
    if (!grant.scope_id) continue;
    const std::uint64_t id = *grant.scope_id;
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    auto scope = table.command_scopes.find(id);
    // An unknown scope id is an error of its own, not a refusal.
    if (scope == table.command_scopes.end()) {
      return make_error("missing command scope for key " + std::to_string(id));
    }
    seen.push_back(id);
    call.scopes.push_back(scope->second);
  }
  return call;
}

}  // namespace shell
