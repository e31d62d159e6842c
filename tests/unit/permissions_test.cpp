/*
 * Checks the permission tables that build_access_tables produces, built once and shared by every
 * test. The tests compare the resolved command keys with a golden listing on disk and count the
 * permissions each source manifest declares. They also check the allow-/deny- naming rule with its
 * twin pairs and pin the order of each default group. The last two tests cover the entries that
 * break the pattern: the own remote-control set, the URL-scope permission, and the resolved grants
 * with their origins, window patterns and single scope.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/access_tables.hpp"

namespace {

using shell::PageOrigin;

// Built on first call and kept for the rest of the process, so each test reads the same tables
// without rebuilding them; the language makes initialization of a function-local static
// thread-safe.
const shell::AccessTables& tables() {
  static const shell::AccessTables t = tarvok::build_access_tables();
  return t;
}

std::vector<std::string> members(const std::string& source) {
  // manifests.at throws std::out_of_range for an unknown source; a source with no default group
  // yields an empty list, so __app-acl__ counts as zero members.
  const auto& group = tables().manifests.at(source).default_group;
  return group ? group->members : std::vector<std::string>{};
}

// The hand-written listing: "## <area> <count>" headers, then the area's keys.
TEST(Permissions, ResolvedKeysMatchTheGoldenListing) {
  // TARVOK_SOURCE_DIR must expand to a string literal, since it is joined to the relative path by
  // literal concatenation.
  std::ifstream in(TARVOK_SOURCE_DIR "/tests/unit/data/access_keys.golden");
  ASSERT_TRUE(in) << "golden listing missing";
  std::set<std::string> golden;
  std::map<std::string, std::size_t> declared, seen;
  std::string line, area;
  while (std::getline(in, line)) {
    // A header sets the current area for the key lines after it and records its declared count; a
    // repeated header for the same area overwrites the earlier count.
    if (line.starts_with("## ")) {
      std::istringstream header(line.substr(3));
      std::size_t count = 0;
      // If the count is missing or unreadable it stays 0, so the map comparison at the end fails
      // for that area.
      header >> area >> count;
      declared[area] = count;
      continue;
    }
    // Blank lines and other '#' lines are skipped; this check comes after the header test, so '##
    // ' lines never reach it.
    if (line.empty() || line.starts_with("#")) continue;
    // Keys of the own area carry no prefix; for area opener, say, every key must start with
    // "plugin:opener|" and have at least one character after it.
    const std::string prefix = area == "own" ? "" : "plugin:" + area + "|";
    // A key line seen before any header has an empty area, so its required prefix is "plugin:|".
    EXPECT_TRUE(line.starts_with(prefix) && line.size() > prefix.size()) << line << " in " << area;
    // set::insert reports false for a repeat, so a duplicate fails here and is stored only once in
    // golden.
    EXPECT_TRUE(golden.insert(line).second) << "listed twice: " << line;
    ++seen[area];
  }
  // Comparing whole maps catches a wrong count, a header with no keys (present in declared, absent
  // from seen) and keys under no header.
  EXPECT_EQ(seen, declared);
  // golden is a std::set, so 110 counts distinct keys.
  EXPECT_EQ(golden.size(), 110u);

  std::vector<std::string> keys;
  // Keys come out in the container's iteration order, so comparing with the sorted set below also
  // requires that order to be byte-wise ascending.
  for (const auto& [key, grants] : tables().resolved.allowed) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(golden.begin(), golden.end()));

  // Stored order: the own names around the "plugin:" block.
  ASSERT_EQ(keys.size(), 110u);
  // Byte-wise, "plugin:" sorts after "list_monitors" and before "request_permissions", so the six
  // own names split into two before the plugin block and four after it.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 2),
            (std::vector<std::string>{"inject_input", "list_monitors"}));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"request_permissions", "set_shared_monitor",
                                      "start_screen_publish", "stop_screen_publish"}));
}

TEST(Permissions, ManifestsPerSource) {
  // One row per source, in the manifests' iteration order: the counts of allow- permissions with
  // exactly one allowed command, of deny- permissions, of all others, and of default-group
  // members.
  const struct {
    const char* source;
    std::size_t allow, deny, other, default_members;
  } expected[] = {
      {"__app-acl__", 0, 0, 1, 0},    {"core", 0, 0, 0, 9},           {"core:app", 15, 15, 0, 8},
      {"core:event", 4, 4, 0, 4},     {"core:image", 5, 5, 0, 5},     {"core:menu", 22, 22, 0, 22},
      {"core:path", 8, 8, 0, 8},      {"core:resources", 1, 1, 0, 1}, {"core:tray", 12, 12, 0, 12},
      {"core:webview", 18, 18, 0, 4}, {"core:window", 78, 78, 0, 28}, {"opener", 3, 3, 1, 3},
      {"process", 2, 2, 0, 2},        {"updater", 4, 4, 0, 4},
  };
  std::vector<std::string> names;
  for (const auto& [name, manifest] : tables().manifests) names.push_back(name);
  std::vector<std::string> expected_names;
  for (const auto& e : expected) expected_names.push_back(e.source);
  // The names must match the rows exactly and in order, so an added or missing source fails here
  // before the per-source checks run.
  EXPECT_EQ(names, expected_names);

  std::size_t total = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.source);
    const auto& manifest = tables().manifests.at(e.source);
    std::size_t allow = 0, deny = 0, other = 0;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(permission.permission_id, id);
      // An allow- permission with zero or several commands falls through to other; this is how
      // opener's allow-default-urls, which names no command, lands in other, as does __app-acl__'s
      // remote-control.
      if (id.starts_with("allow-") && permission.allowed_commands.size() == 1) {
        ++allow;
      } else if (id.starts_with("deny-")) {
        ++deny;
      } else {
        ++other;
      }
    }
    EXPECT_EQ(allow, e.allow);
    EXPECT_EQ(deny, e.deny);
    EXPECT_EQ(other, e.other);
    EXPECT_EQ(members(e.source).size(), e.default_members);
    // No source defines groups besides its default group, and none carries a global scope schema.
    EXPECT_TRUE(manifest.groups.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    total += manifest.permissions.size();
  }
  // The sum of every row's allow + deny + other: core:window contributes 78 + 78 + 0 = 156, and
  // the whole table adds up to 346.
  EXPECT_EQ(total, 346u);
}

// Every facility permission follows the naming rule; the default groups hold only allowing
// permissions of their own source.
TEST(Permissions, NamingRule) {
  for (const auto& [source, manifest] : tables().manifests) {
    // Skipped because __app-acl__'s single permission and core's empty permission map do not
    // follow the one-command rule.
    if (source == "__app-acl__" || source == "core") continue;
    SCOPED_TRACE(source);
    for (const auto& [id, p] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.scope_deny_entries.has_value());
      // The URL-scope permission names no command but carries allow scope entries, so it is exempt
      // from the remaining checks; its description and deny entries have already been checked
      // above.
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(p.scope_allow_entries.has_value());
      const bool allow = id.starts_with("allow-");
      // named is the list the prefix selects and other is the opposite list; any id not starting
      // with allow- is treated as deny-.
      const auto& named = allow ? p.allowed_commands : p.denied_commands;
      const auto& other = allow ? p.denied_commands : p.allowed_commands;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      std::string expected_id = allow ? "allow-" : "deny-";
      // Underscores become hyphens, e.g. the command download_and_install gives
      // allow-download-and-install.
      for (char c : named[0]) expected_id += c == '_' ? '-' : c;
      EXPECT_EQ(id, expected_id);
      // Its counterpart exists and names the same command.
      std::string twin = (allow ? "deny-" : "allow-") + id.substr(id.find('-') + 1);
      ASSERT_TRUE(manifest.permissions.contains(twin));
    }
    // Each remaining source must have a default group; ManifestsPerSource gives all of them
    // nonzero member counts.
    const auto& group = *manifest.default_group;
    EXPECT_EQ(group.group_id, "default");
    EXPECT_EQ(group.description, "");
    for (const auto& member : group.members) {
      // Members are permission ids of the same manifest, unlike core's group, whose members are
      // other sources' default groups.
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
  }
}

TEST(Permissions, DefaultGroupsKeepTheirListedOrder) {
  // The full member lists in listed order; core's group consists of other sources' default groups
  // rather than single commands.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  // members returns an empty list for a source with no default group, so a missing group shows up
  // as a list mismatch rather than an exception.
  for (const auto& [source, list] : expected) EXPECT_EQ(members(source), list) << source;

  // The long groups: their ends, where the listed order differs from the stored one.
  const struct {
    const char* source;
    const char* first;
    const char* last;
    // The key that the permission map yields first; it differs from first because the map's order
    // is not the group's listed order.
    const char* first_stored;
  } ends[] = {
      {"core:menu", "allow-new", "allow-set-icon", "allow-append"},
      {"core:tray", "allow-new", "allow-set-show-menu-on-left-click", "allow-get-by-id"},
      {"core:window", "allow-get-all-windows", "allow-internal-toggle-maximize",
       "allow-activity-name"},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.source);
    auto list = members(e.source);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), e.first);
    EXPECT_EQ(list.back(), e.last);
    // For core:menu the group lists allow-new first while the map starts at allow-append, so the
    // group keeps its own order independent of the map.
    EXPECT_EQ(tables().manifests.at(e.source).permissions.begin()->first, e.first_stored);
  }
  // The own manifest has no default group at all, rather than an empty one.
  EXPECT_FALSE(tables().manifests.at("__app-acl__").default_group.has_value());
}

TEST(Permissions, SpecialPermissions) {
  const auto& own = tables().manifests.at("__app-acl__");
  ASSERT_EQ(own.permissions.size(), 1u);
  const auto& remote_control = own.permissions.at("remote-control");
  // remote-control grants exactly these six own commands in this order; they are the six
  // unprefixed keys of the golden listing.
  EXPECT_EQ(
      remote_control.allowed_commands,
      (std::vector<std::string>{"inject_input", "request_permissions", "start_screen_publish",
                                "stop_screen_publish", "list_monitors", "set_shared_monitor"}));
  EXPECT_TRUE(remote_control.denied_commands.empty());
  EXPECT_FALSE(remote_control.scope_allow_entries.has_value());
  // core has a default group but no permissions of its own.
  EXPECT_TRUE(tables().manifests.at("core").permissions.empty());

  const auto& opener = tables().manifests.at("opener");
  // allow-default-urls sorts before every other id in opener, so it is the first stored key.
  EXPECT_EQ(opener.permissions.begin()->first, "allow-default-urls");
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow_entries.has_value());
  // Compared as parsed JSON, so the whitespace and line break inside the literal do not matter,
  // but entry order does because JSON arrays are ordered.
  EXPECT_EQ(shell::Json(*urls.scope_allow_entries),
            shell::Json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                   {"url":"https://*"}])"));

  // Naming examples, and identifiers shared between sources naming each source's own command.
  const struct {
    const char* source;
    const char* id;
    const char* command;
  } named[] = {
      {"opener", "allow-open-url", "open_url"},
      {"opener", "deny-open-url", "open_url"},
      {"updater", "allow-download-and-install", "download_and_install"},
      {"updater", "deny-download-and-install", "download_and_install"},
      {"core:menu", "allow-new", "new"},
      {"core:tray", "allow-new", "new"},
      {"core:app", "allow-toolkit-version", "toolkit_version"},
      {"core:window", "allow-set-focus", "set_focus"},
      {"core:window", "deny-show", "show"},
  };
  // core:menu and core:tray both have allow-new, and each must name its own source's new command.
  for (const auto& n : named) {
    SCOPED_TRACE(std::string(n.source) + " " + n.id);
    const auto& p = tables().manifests.at(n.source).permissions.at(n.id);
    const auto& list =
        std::string(n.id).starts_with("allow-") ? p.allowed_commands : p.denied_commands;
    EXPECT_EQ(list, std::vector<std::string>{n.command});
  }
}

// Every key holds the standard pair; only open_url carries a scope, and it exists.
TEST(Permissions, ResolvedGrants) {
  const auto& resolved = tables().resolved;
  EXPECT_TRUE(resolved.denied.empty());
  EXPECT_TRUE(resolved.global_scopes.empty());
  EXPECT_TRUE(resolved.own_commands_checked);
  // Only one command scope exists, under id 1, and it is the one the open_url grants point to.
  ASSERT_EQ(resolved.command_scopes.size(), 1u);
  const auto& scope = resolved.command_scopes.at(1);
  // The resolved scope holds only the https entry, not the four entries of opener's
  // allow-default-urls permission.
  EXPECT_EQ(shell::Json(scope.allow_entries), shell::Json::parse(R"([{"url":"https://*"}])"));
  EXPECT_TRUE(scope.deny_entries.empty());

  for (const auto& [key, grants] : resolved.allowed) {
    SCOPED_TRACE(key);
    // Every key has exactly two grants: a local-origin one first, and a remote-origin one with a
    // URL pattern second.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].page_origin.kind, PageOrigin::Kind::Local);
    EXPECT_FALSE(grants[0].page_origin.url_pattern.has_value());
    EXPECT_EQ(grants[1].page_origin.kind, PageOrigin::Kind::Remote);
    ASSERT_TRUE(grants[1].page_origin.url_pattern.has_value());
    EXPECT_EQ(grants[1].page_origin.url_pattern->source(), "https://app.tarvok.com");
    // open_url is the only key whose grants reference a scope; every other key must have no scope
    // id.
    const std::optional<std::uint64_t> scope_id =
        key == "plugin:opener|open_url" ? std::optional<std::uint64_t>(1) : std::nullopt;
    for (const auto& grant : grants) {
      // Both grants of every key are limited to the same two window patterns, an exact name and a
      // prefix wildcard, and to no webview patterns.
      ASSERT_EQ(grant.window_patterns.size(), 2u);
      EXPECT_EQ(grant.window_patterns[0].pattern(), "main");
      EXPECT_EQ(grant.window_patterns[1].pattern(), "meeting-*");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_EQ(grant.scope_id, scope_id);
    }
  }
}

}  // namespace
