// Where a window may go, and which permission requests are asked, granted or denied.
#include <gtest/gtest.h>

#include "areas/media_permission.hpp"
#include "areas/navigation_policy.hpp"

namespace {

using shell::areas::Navigation;
using shell::areas::PermissionAnswer;
using shell::areas::PermissionKind;

shell::areas::NavigationRules rules() {
  return {{"https://app.example.com"}, "keel"};
}

TEST(NavigationPolicy, StaysHomeSendsHttpsOutAndRefusesTheRest) {
  const std::string app = "https://app.example.com/meeting/1";
  const std::string local = "keel://localhost/index.html";
  // Frames below the main frame may load any address except a keel page inside a remote page; a
  // request for a new window never opens here, since https is handed outside and everything else
  // is refused.
  struct Case {
    std::string target;
    std::string current;
    bool main_frame;
    bool new_window;
    Navigation expected;
  };
  // In the main frame only the home origin over https stays, an explicit :443 matching the default
  // port; any other https address, a different port or a host that only begins with the home host
  // among them, goes outside, and every other scheme, plain http of the home host too, is refused.
  // A keel address passes only for host localhost and only when the current page is empty,
  // about:blank or itself local.
  const Case cases[] = {
      {"https://app.example.com/other?q#f", app, true, false, Navigation::Allow},
      {"https://app.example.com:443/x", app, true, false, Navigation::Allow},
      {"https://app.example.com:8443/x", app, true, false, Navigation::OpenOutside},
      {"https://evil.example/", app, true, false, Navigation::OpenOutside},
      {"https://app.example.com.evil.example/", app, true, false, Navigation::OpenOutside},
      {"http://app.example.com/", app, true, false, Navigation::Refuse},
      {"file:///etc/passwd", app, true, false, Navigation::Refuse},
      {"about:blank", app, true, false, Navigation::Refuse},
      {"javascript:alert(1)", app, true, false, Navigation::Refuse},
      {"not a url", app, true, false, Navigation::Refuse},
      // The local pages: from themselves or as the shell's first page, never from a remote one.
      {local, "", true, false, Navigation::Allow},
      {local, "about:blank", true, false, Navigation::Allow},
      {local, "keel://localhost/", true, false, Navigation::Allow},
      {local, app, true, false, Navigation::Refuse},
      {"keel://elsewhere/", "", true, false, Navigation::Refuse},
      {"https://app.example.com/", local, true, false, Navigation::Allow},
      // Frames load what they like, but not the local pages inside a remote page.
      {"https://video.example/embed", app, false, false, Navigation::Allow},
      {"about:srcdoc", app, false, false, Navigation::Allow},
      {local, app, false, false, Navigation::Refuse},
      {local, local, false, false, Navigation::Allow},
      // New windows are never opened here.
      {"https://evil.example/", app, true, true, Navigation::OpenOutside},
      {"https://app.example.com/x", app, true, true, Navigation::OpenOutside},
      {local, local, true, true, Navigation::Refuse},
      {"mailto:a@b.c", app, true, true, Navigation::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.current);
    shell::areas::NavigationRequest request{c.target, c.current, c.main_frame, c.new_window};
    EXPECT_EQ(shell::areas::decide_navigation(request, rules()), c.expected);
  }
}

TEST(MediaPermission, AskedFromHomeInAGrantedWindowGrantedForScreensDeniedOtherwise) {
  struct Case {
    PermissionKind kind;
    const char* page;
    bool granted_window;
    PermissionAnswer expected;
  };
  // Only UserMedia is put to the user, and only from the home origin or a local page in a window
  // holding the grant; DisplayCapture is granted outright under the same conditions. Any other
  // kind, a window without the grant, a foreign origin, plain http or an empty page address is
  // denied.
  const Case cases[] = {
      {PermissionKind::UserMedia, "https://app.example.com/m", true, PermissionAnswer::Ask},
      {PermissionKind::UserMedia, "keel://localhost/", true, PermissionAnswer::Ask},
      {PermissionKind::DisplayCapture, "https://app.example.com/m", true, PermissionAnswer::Grant},
      {PermissionKind::Other, "https://app.example.com/m", true, PermissionAnswer::Deny},
      {PermissionKind::UserMedia, "https://app.example.com/m", false, PermissionAnswer::Deny},
      {PermissionKind::DisplayCapture, "https://app.example.com/m", false, PermissionAnswer::Deny},
      {PermissionKind::UserMedia, "https://other.example/", true, PermissionAnswer::Deny},
      {PermissionKind::DisplayCapture, "https://other.example/", true, PermissionAnswer::Deny},
      {PermissionKind::UserMedia, "http://app.example.com/", true, PermissionAnswer::Deny},
      {PermissionKind::UserMedia, "", true, PermissionAnswer::Deny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(shell::areas::decide_permission(c.kind, c.page, c.granted_window, rules()),
              c.expected);
  }
  // The memory keeps one yes-or-no answer per origin string: an origin never answered gives no
  // value, and a remembered false stays false rather than turning into no answer.
  shell::areas::PermissionMemory memory;
  EXPECT_FALSE(memory.answer_for("https://app.example.com").has_value());
  memory.remember("https://app.example.com", true);
  memory.remember("keel://localhost", false);
  EXPECT_EQ(memory.answer_for("https://app.example.com"), true);
  EXPECT_EQ(memory.answer_for("keel://localhost"), false);
}

}  // namespace
