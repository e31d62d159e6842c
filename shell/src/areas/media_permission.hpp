// Which of a page's permission requests are asked of the user, granted or denied.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "areas/navigation_policy.hpp"

namespace shell::areas {

enum class PermissionKind { UserMedia, DisplayCapture, Other };
enum class PermissionAnswer { Ask, Grant, Deny };

// Camera and microphone from a home origin or the local pages in a granted window are asked of
// the user unless an answer for that origin is remembered; screen capture there is granted (the
// desktop's own picker asks); everything else is denied.
PermissionAnswer decide_permission(PermissionKind kind, std::string_view page_address,
                                   bool window_granted, const NavigationRules& rules);

// Whether some grant of the access tables names this window label: only such windows may ask.
bool window_label_granted(const AppContext& context, std::string_view label);

// The user's answers, per origin, for the life of the process.
class PermissionMemory {
 public:
  std::optional<bool> answer_for(std::string_view origin) const;
  void remember(std::string_view origin, bool allowed);

 private:
  std::map<std::string, bool, std::less<>> answers_;
};

}  // namespace shell::areas
