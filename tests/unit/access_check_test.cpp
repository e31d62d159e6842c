/*
 * Tests the access check that decides whether a page may call a command key. It covers
 * window-label globs, origin URL patterns, and shell::check_access both on the product's real
 * tables and on a small hand-built table. table() builds the product's tables once for every
 * AccessCheck test. local_page and remote_page describe callers, and refusal gives the one message
 * every refused key must produce. The AccessCheckRules fixture builds its own ResolvedAccess for
 * each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/access_tables.hpp"
#include "shell/access.hpp"

namespace {

using shell::CallerPage;
using shell::PageOrigin;

// The function-local static builds the product's tables on first use and shares them across all
// tests in this file.
const shell::ResolvedAccess& table() {
  static const shell::AccessTables t = tarvok::build_access_tables();
  return t.resolved;
}

CallerPage local_page() {
  return CallerPage{true, {}};
}

CallerPage remote_page(const std::string& url) {
  auto parsed = shell::parse_url(url);
  // A URL that fails to parse is a non-fatal failure: the caller still gets a default Url, so the
  // surrounding loop keeps running.
  EXPECT_TRUE(parsed.ok()) << url << ": " << parsed.message();
  return CallerPage{false, parsed.ok() ? *parsed : shell::Url{}};
}

// Every refusal, whatever its cause, is expected to carry this message naming only the key.
std::string refusal(const std::string& key) {
  return "Command " + key + " not allowed by ACL";
}

TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  // A pattern must cover the whole label, case-sensitively. '*' matches any run including none,
  // and '?' matches exactly one character. Brackets hold a class that may use '!' negation or
  // ranges; a leading ']' and a trailing '-' inside them are literal.
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"meeting-*", "meeting-", true},
      {"meeting-*", "meeting-x", true},
      {"meeting-*", "meeting-a-b-c", true},
      {"meeting-*", "meeting", false},
      {"meeting-*", "meetings", false},
      {"meeting-*", "Meeting-x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc-", false},
      {"*-*-*", "a--", true},
      {"*x", "xxxx", true},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[a-c]1", "b1", true},
      {"[a-c]1", "d1", false},
      {"[]]x", "]x", true},
      {"[a-]", "-", true},
  };
  for (const auto& c : cases) {
    auto glob = shell::Glob::parse(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed bracket makes parse fail, and the message quotes the pattern.
  auto bad = shell::Glob::parse("meeting-[abc");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid glob pattern `meeting-[abc`: unclosed character class");
}

TEST(UrlPattern, AppOriginAdmitsOnlyThatExactOrigin) {
  auto pattern = shell::UrlPattern::parse("https://app.tarvok.com");
  ASSERT_TRUE(pattern.ok()) << pattern.message();
  EXPECT_EQ(pattern->source(), "https://app.tarvok.com");
  // Scheme and host compare case-insensitively, and an explicit port 443 equals none. Userinfo,
  // path, query and fragment are ignored. Any other scheme, port or host fails, including a
  // trailing dot or the origin appearing only in userinfo, path or query.
  const struct {
    const char* url;
    bool match;
  } cases[] = {
      {"https://app.tarvok.com", true},
      {"https://app.tarvok.com/", true},
      {"https://app.tarvok.com/meet/42?room=1&x=y#frag", true},
      {"https://app.tarvok.com/?#", true},
      {"HTTPS://APP.Tarvok.COM:443/a", true},
      {"https://user:pw@app.tarvok.com/", true},
      {"http://app.tarvok.com/", false},
      {"wss://app.tarvok.com/", false},
      {"https://app.tarvok.com:8443/", false},
      {"https://app.tarvok.com:80/", false},
      {"https://www.app.tarvok.com/", false},
      {"https://tarvok.com/", false},
      {"https://app.tarvok.com.evil.example/", false},
      {"https://app.tarvok.com./", false},
      {"https://app.tarvok.com@evil.example/", false},
      {"https://evil.example/https://app.tarvok.com", false},
      {"https://evil.example/?https://app.tarvok.com", false},
      {"keel://app.tarvok.com/", false},
  };
  for (const auto& c : cases) {
    auto url = shell::parse_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.match) << c.url;
  }
}

TEST(UrlPattern, ComponentsAndWildcards) {
  // A component the pattern leaves out matches anything. '*.' in the host needs at least one
  // leading label, and ':*' admits any port including the default. A path, query, fragment or
  // userinfo the pattern gives must be present and equal.
  const struct {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://*.example.com", "https://a.example.com/x", true},
      {"https://*.example.com", "https://example.com/x", false},
      {"https://h:*", "https://h:8443/", true},
      {"https://h:*", "https://h/", true},
      {"https://h:8443", "https://h:8443/", true},
      {"https://h:8443", "https://h/", false},
      {"https://h:443", "https://h/", true},
      {"https://h/api/*", "https://h/api/v1?q#f", true},
      {"https://h/api/*", "https://h/apix", false},
      {"https://h/p?a=1", "https://h/p?a=1", true},
      {"https://h/p?a=1", "https://h/p?a=2", false},
      {"https://h/p#top", "https://h/p#top", true},
      {"https://h/p#top", "https://h/p", false},
      {"https://bob@h", "https://bob@h/", true},
      {"https://bob@h", "https://h/", false},
      {"*://h", "http://h/", true},
      {"keel://localhost", "keel://localhost/index.html", true},
      // Only '*' is special in a URL pattern: brackets are themselves.
      {"https://h/[x]/*", "https://h/[x]/y", true},
      {"https://h/[x]/*", "https://h/x/y", false},
  };
  for (const auto& c : cases) {
    auto pattern = shell::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.message();
    auto url = shell::parse_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.match) << c.pattern << " ~ " << c.url;
  }
  // Parsing rejects these: a missing scheme, an empty host, path parameters or groups, an
  // out-of-range or non-numeric port, and a space in the scheme.
  for (const char* bad : {"app.tarvok.com", "https://", "https://h/:id", "https://h/(a|b)",
                          "https://h:99999", "https://h:8x", "ht tp://h"}) {
    EXPECT_FALSE(shell::UrlPattern::parse(bad).ok()) << bad;
  }
  // A default-constructed pattern matches nothing, not even a default Url.
  EXPECT_FALSE(shell::UrlPattern().matches(shell::Url{}));
}

// Keys of every area × window labels × page origins: admitted exactly for the two window
// patterns and the two page origins, through the grant of the caller's kind.
TEST(AccessCheck, Matrix) {
  const std::vector<std::string> keys = {
      "inject_input",
      "list_monitors",
      "request_permissions",
      "set_shared_monitor",
      "start_screen_publish",
      "stop_screen_publish",
      "plugin:app|version",
      "plugin:app|toolkit_version",
      "plugin:event|emit_to",
      "plugin:image|new",
      "plugin:menu|popup",
      "plugin:opener|open_url",
      "plugin:path|join",
      "plugin:process|exit",
      "plugin:resources|close",
      "plugin:tray|set_icon",
      "plugin:updater|download_and_install",
      "plugin:webview|create_webview_window",
      "plugin:window|show",
      "plugin:window|set_focus",
  };
  // Only 'main' and labels starting with 'meeting-' are admitted; the bare prefix, a case change
  // or a trailing space are not.
  const struct {
    const char* label;
    bool admitted;
  } labels[] = {{"main", true},      {"meeting-", true}, {"meeting-x", true}, {"meeting", false},
                {"meetings", false}, {"Main", false},    {"", false},         {"main ", false}};
  const struct {
    const char* url;  // nullptr: the local page
    bool admitted;
  } origins[] = {
      {nullptr, true},
      {"https://app.tarvok.com/", true},
      {"https://app.tarvok.com/meet/42?room=1&x=y#frag", true},
      {"https://user:pw@app.tarvok.com/x", true},
      {"http://app.tarvok.com/", false},
      {"https://other.example/", false},
      {"https://app.tarvok.com:8443/", false},
      {"https://meet.app.tarvok.com/", false},
      {"https://app.tarvok.com.evil.example/", false},
      {"https://app.tarvok.com./", false},
      {"https://app.tarvok.com@evil.example/", false},
  };
  for (const auto& key : keys) {
    for (const auto& label : labels) {
      for (const auto& origin : origins) {
        SCOPED_TRACE(key + " in '" + label.label + "' from " +
                     (origin.url ? origin.url : "the local page"));
        CallerPage page = origin.url ? remote_page(origin.url) : local_page();
        // The label is passed as both window and webview label, so a grant matching by either
        // would admit the call.
        auto result = shell::check_access(table(), key, label.label, label.label, page);
        // A call is admitted only when both its label and its origin are; every other combination
        // must refuse with the uniform message.
        if (label.admitted && origin.admitted) {
          ASSERT_TRUE(result.ok()) << result.message();
          ASSERT_EQ(result->grants.size(), 1u);
          EXPECT_EQ(result->grants[0].page_origin.kind,
                    origin.url ? PageOrigin::Kind::Remote : PageOrigin::Kind::Local);
        } else {
          ASSERT_FALSE(result.ok());
          EXPECT_EQ(result.message(), refusal(key));
        }
      }
    }
  }
}

TEST(AccessCheck, UngrantedKeysAreRefusedEverywhere) {
  // Near misses of granted keys (hyphen for underscore, wrong prefix, wrong case, trailing space)
  // and the empty key are refused from both page kinds. Key lookup is therefore exact.
  const char* keys[] = {
      "plugin:opener|reveal_item_in_dir",
      "plugin:opener|open_path",
      "plugin:app|app_show",
      "plugin:app|default_window_icon",
      "plugin:window|set-focus",
      "plugin:window|set_focusable",
      "plugin:window|create",
      "plugin:window|close",
      "plugin:window|set_title",
      "plugin:window|toggle_maximize",
      "plugin:webview|create_webview",
      "plugin:webview|webview_hide",
      "core:window|show",
      "core:app|version",
      "plugin:core:window|show",
      "plugin:window|Show",
      "plugin:window|show ",
      "plugin:menu|remove-at",
      "plugin:__app-acl__|inject_input",
      "plugin:updater|download-and-install",
      "dispatch_unknown",
      "Inject_input",
      "remote-control",
      "",
  };
  for (const char* key : keys) {
    for (const CallerPage& page : {local_page(), remote_page("https://app.tarvok.com/")}) {
      auto result = shell::check_access(table(), key, "main", "main", page);
      ASSERT_FALSE(result.ok()) << key;
      EXPECT_EQ(result.message(), refusal(key));
    }
  }
}

TEST(AccessCheck, OpenUrlCarriesItsScope) {
  for (const CallerPage& page : {local_page(), remote_page("https://app.tarvok.com/x")}) {
    // An empty webview label still admits through the 'meeting-1' window, and the grant's scope_id
    // 1 matches the single scope returned.
    auto result = shell::check_access(table(), "plugin:opener|open_url", "meeting-1", "", page);
    ASSERT_TRUE(result.ok()) << result.message();
    ASSERT_EQ(result->scopes.size(), 1u);
    EXPECT_EQ(shell::Json(result->scopes[0].allow_entries),
              shell::Json::parse(R"([{"url":"https://*"}])"));
    EXPECT_TRUE(result->scopes[0].deny_entries.empty());
    EXPECT_EQ(result->grants[0].scope_id, std::optional<std::uint64_t>(1));

    // plugin:window|show comes back with no scopes from either page kind.
    auto other = shell::check_access(table(), "plugin:window|show", "main", "", page);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other->scopes.empty());
  }
}

// The algorithm's branches on a small table of its own.
class AccessCheckRules : public ::testing::Test {
 protected:
  static shell::Glob glob(const char* p) { return *shell::Glob::parse(p); }

  static shell::CommandGrant grant(std::vector<shell::Glob> windows,
                                   std::vector<shell::Glob> webviews,
                                   std::optional<std::uint64_t> scope) {
    // Every fixture grant is of the Local page kind with no URL pattern.
    return shell::CommandGrant{PageOrigin{PageOrigin::Kind::Local, std::nullopt},
                               std::move(windows), std::move(webviews), scope};
  }

  void SetUp() override {
    t.allowed["own"] = {grant({glob("main")}, {}, std::nullopt)};
    t.allowed["plugin:x|denied_too"] = {grant({glob("main")}, {}, std::nullopt)};
    t.denied["plugin:x|denied_too"] = {grant({glob("main")}, {}, std::nullopt)};
    // Admitted from window 'main' or from any webview matching 'panel-*'.
    t.allowed["plugin:x|by_webview"] = {grant({glob("main")}, {glob("panel-*")}, std::nullopt)};
    // From 'main' all three grants match ('main', 'm*' and '*'). From 'other' only the '*' grant,
    // naming scope 3, matches.
    t.allowed["plugin:x|scoped"] = {grant({glob("main")}, {}, 2), grant({glob("m*")}, {}, 2),
                                    grant({glob("*")}, {}, 3)};
    // Scope 7 has no entry in command_scopes; MissingScopeIsAnInternalError relies on that.
    t.allowed["plugin:x|broken"] = {grant({glob("main")}, {}, 7)};
    // Scope 2 holds only an allow entry and scope 3 only a deny entry, so the tests can tell which
    // scopes came back.
    t.command_scopes[2] = {{shell::Json{{"a", 1}}}, {}};
    t.command_scopes[3] = {{}, {shell::Json{{"b", 2}}}};
  }

  shell::ResolvedAccess t;
};

TEST_F(AccessCheckRules, UncheckedCallsPassWithoutGrants) {
  // With the flag off, local calls pass for any key, even an ungranted one, and from a window no
  // grant names; no grants are returned.
  t.own_commands_checked = false;
  for (const char* key : {"own", "anything_else"}) {
    auto local = shell::check_access(t, key, "nowhere", "", local_page());
    ASSERT_TRUE(local.ok()) << key;
    EXPECT_TRUE(local->grants.empty());
  }
  // Remote pages are checked whatever the flag says.
  EXPECT_FALSE(shell::check_access(t, "anything_else", "main", "", remote_page("https://h/")).ok());

  // The channel fetch passes from anywhere, even with the flag set.
  t.own_commands_checked = true;
  for (const CallerPage& page : {local_page(), remote_page("https://evil.example/")}) {
    // The channel fetch passes even from an unknown origin and window, and returns no grants.
    auto fetch = shell::check_access(t, shell::kChannelFetchCommand, "any", "any", page);
    ASSERT_TRUE(fetch.ok());
    EXPECT_TRUE(fetch->grants.empty());
  }
  // With the flag on again, the same ungranted key from a local page is refused.
  EXPECT_FALSE(shell::check_access(t, "anything_else", "main", "", local_page()).ok());
}

TEST_F(AccessCheckRules, DeniedWinsOverAllowed) {
  // A matching allow grant exists, yet the matching deny grant refuses the call.
  auto result = shell::check_access(t, "plugin:x|denied_too", "main", "", local_page());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), refusal("plugin:x|denied_too"));
}

TEST_F(AccessCheckRules, WebviewPatternAdmitsInAnyWindow) {
  // Matching either the window pattern or the webview pattern is enough; matching neither refuses.
  EXPECT_TRUE(shell::check_access(t, "plugin:x|by_webview", "other", "panel-1", local_page()).ok());
  EXPECT_TRUE(shell::check_access(t, "plugin:x|by_webview", "main", "other", local_page()).ok());
  EXPECT_FALSE(shell::check_access(t, "plugin:x|by_webview", "other", "other", local_page()).ok());
}

TEST_F(AccessCheckRules, KeptGrantsBringEachScopeOnce) {
  auto result = shell::check_access(t, "plugin:x|scoped", "main", "", local_page());
  ASSERT_TRUE(result.ok()) << result.message();
  // All three grants are kept, but scope 2, named by two of them, appears once, followed by scope
  // 3.
  EXPECT_EQ(result->grants.size(), 3u);
  ASSERT_EQ(result->scopes.size(), 2u);
  EXPECT_EQ(shell::Json(result->scopes[0].allow_entries), shell::Json::parse(R"([{"a":1}])"));
  EXPECT_EQ(shell::Json(result->scopes[1].deny_entries), shell::Json::parse(R"([{"b":2}])"));

  // From 'other' only the '*' grant is kept, so only scope 3, with its empty allow list, comes
  // back.
  auto narrower = shell::check_access(t, "plugin:x|scoped", "other", "", local_page());
  ASSERT_TRUE(narrower.ok());
  EXPECT_EQ(narrower->grants.size(), 1u);
  ASSERT_EQ(narrower->scopes.size(), 1u);
  EXPECT_TRUE(narrower->scopes[0].allow_entries.empty());
}

TEST_F(AccessCheckRules, MissingScopeIsAnInternalError) {
  // A kept grant naming a scope id absent from command_scopes fails the whole check with an error
  // naming that id.
  auto result = shell::check_access(t, "plugin:x|broken", "main", "", local_page());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "missing command scope for key 7");
}

}  // namespace
