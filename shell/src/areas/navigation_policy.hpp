// Where a window may go: it stays on the web application's origins and the local pages; other
// https addresses belong in the user's browser; anything else is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {
struct AppContext;
}

namespace shell::areas {

enum class Navigation { Allow, OpenOutside, Refuse };

struct NavigationRequest {
  std::string_view target;   // the address asked for
  std::string_view current;  // the address the web view shows (empty before the first page)
  bool main_frame = true;
  bool new_window = false;  // target=_blank, window.open
};

struct NavigationRules {
  std::vector<std::string> home_origins;  // "https://host[:port]"
  std::string local_scheme;               // the local pages are <scheme>://localhost
};

// A new window is never opened here: its https address goes outside, anything else is refused.
// Frames may load what they like, except a remote page's frame the local pages.
Navigation decide_navigation(const NavigationRequest& request, const NavigationRules& rules);

// The rules of a running application: its configured windows' https origins are home, and the
// local pages are those of the asset scheme.
NavigationRules navigation_rules(const AppContext& context);

bool is_local_address(std::string_view address, std::string_view local_scheme);
bool is_home_address(std::string_view address, const NavigationRules& rules);

}  // namespace shell::areas
