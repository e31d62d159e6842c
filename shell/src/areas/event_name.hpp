// Names of the events that travel between pages and the shell.
#pragma once

#include <string_view>

#include "shell/result.hpp"

namespace shell::areas {

// Events the shell itself sends ("keel://window-created", "keel://menu-event") begin with this;
// a page may listen to them but never emit one.
inline constexpr std::string_view kShellEventPrefix = "keel://";
inline constexpr std::size_t kMaxEventNameBytes = 128;

// 1..kMaxEventNameBytes of A-Z, a-z, 0-9, '-', '/', ':', '_'.
Result<void> check_event_name(std::string_view name);
// check_event_name, and not a name of the shell's own events.
Result<void> check_page_event_name(std::string_view name);

}  // namespace shell::areas
