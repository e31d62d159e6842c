/*
 * Checks event names byte by byte: first the length bound, then a fixed set of ASCII characters.
 * Names a page sends must also stay outside the shell's own prefix.
 */
#include "areas/event_name.hpp"

#include <string>

namespace shell::areas {

Result<void> check_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameBytes) {
    return make_error("an event name has 1 to " + std::to_string(kMaxEventNameBytes) + " bytes");
  }
  // Each char is tested alone, so any byte of a multi-byte UTF-8 character fails the name.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) {
      return make_error("an event name may only hold letters, digits and the characters - / : _");
    }
  }
  return {};
}

Result<void> check_page_event_name(std::string_view name) {
  if (auto checked = check_event_name(name); !checked) return checked;
  if (name.starts_with(kShellEventPrefix)) {
    return make_error("the event " + std::string(name) + " is sent by the shell alone");
  }
  return {};
}

}  // namespace shell::areas
