/*
 * Decides, for each navigation a web view asks for, whether it loads, goes to the user's browser
 * or is refused, and builds the rules used to judge it. navigation_rules collects the https
 * origins of the configured windows. decide_navigation then checks the request's target and
 * current address against those rules through is_local_address and is_home_address.
 */
#include "areas/navigation_policy.hpp"

#include <algorithm>

#include "backend.hpp"
#include "shell/app_context.hpp"
#include "shell/url.hpp"

namespace shell::areas {

bool is_local_address(std::string_view address, std::string_view local_scheme) {
  auto url = parse_url(address);
  // Only the host localhost under the given scheme counts; any other host under that scheme is not
  // local.
  return url && url->scheme == local_scheme && url->host == "localhost";
}

bool is_home_address(std::string_view address, const NavigationRules& rules) {
  auto url = parse_url(address);
  if (!url || url->scheme != "https") return false;
  // Compared by origin: path and query do not matter, but scheme, host and port must match one
  // entry exactly.
  const std::string origin = url->origin();
  return std::find(rules.home_origins.begin(), rules.home_origins.end(), origin) !=
         rules.home_origins.end();
}

NavigationRules navigation_rules(const AppContext& context) {
  NavigationRules rules;
  rules.local_scheme = std::string(kAssetScheme);
  for (const WindowDefinition& d : context.config.windows) {
    const auto* external = std::get_if<WindowUrl::External>(&d.url.value);
    // Windows on local pages or on non-https addresses add no home origin.
    if (external == nullptr || external->url.scheme != "https") continue;
    std::string origin = external->url.origin();
    // Several windows on one origin give a single entry.
    if (std::find(rules.home_origins.begin(), rules.home_origins.end(), origin) ==
        rules.home_origins.end()) {
      rules.home_origins.push_back(std::move(origin));
    }
  }
  return rules;
}

Navigation decide_navigation(const NavigationRequest& request, const NavigationRules& rules) {
  auto target = parse_url(request.target);
  const bool target_local = is_local_address(request.target, rules.local_scheme);
  // A page that is not the local pages (nothing shown yet counts as the shell's own load).
  const bool from_remote = !request.current.empty() && request.current != "about:blank" &&
                           !is_local_address(request.current, rules.local_scheme);
  // New windows are decided before the frame check, so a sub-frame's window.open is also never
  // loaded in the shell.
  if (request.new_window) {
    return target && target->scheme == "https" ? Navigation::OpenOutside : Navigation::Refuse;
  }
  if (!request.main_frame) {
    return target_local && from_remote ? Navigation::Refuse : Navigation::Allow;
  }
  // From here only main-frame loads remain; an address that does not parse is refused.
  if (!target) return Navigation::Refuse;
  if (target_local) return from_remote ? Navigation::Refuse : Navigation::Allow;
  if (target->scheme != "https") return Navigation::Refuse;
  return is_home_address(request.target, rules) ? Navigation::Allow : Navigation::OpenOutside;
}

}  // namespace shell::areas
