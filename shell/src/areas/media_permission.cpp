/*
 * Decides a media permission request from its kind, the window's grant and the page address. Also
 * finds whether any grant's window patterns match a label. The user's answers are stored per
 * origin in a map.
 */
#include "areas/media_permission.hpp"

#include "shell/app_context.hpp"

namespace shell::areas {

PermissionAnswer decide_permission(PermissionKind kind, std::string_view page_address,
                                   bool window_granted, const NavigationRules& rules) {
  // Other kinds and ungranted windows are denied before the address is looked at. After that, the
  // address must be a local or a home address.
  if (kind == PermissionKind::Other || !window_granted) return PermissionAnswer::Deny;
  if (!is_local_address(page_address, rules.local_scheme) &&
      !is_home_address(page_address, rules)) {
    return PermissionAnswer::Deny;
  }
  return kind == PermissionKind::DisplayCapture ? PermissionAnswer::Grant : PermissionAnswer::Ask;
}

bool window_label_granted(const AppContext& context, std::string_view label) {
  for (const auto& [key, grants] : context.access.resolved.allowed) {
    for (const CommandGrant& grant : grants) {
      for (const Glob& pattern : grant.window_patterns) {
        if (pattern.matches(label)) return true;
      }
    }
  }
  return false;
}

std::optional<bool> PermissionMemory::answer_for(std::string_view origin) const {
  auto it = answers_.find(origin);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

void PermissionMemory::remember(std::string_view origin, bool allowed) {
  // A later answer for the same origin replaces the earlier one.
  answers_.insert_or_assign(std::string(origin), allowed);
}

}  // namespace shell::areas
