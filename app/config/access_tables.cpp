#include "config/access_tables.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/hosts.hpp"
#include "config/permission_catalogue.hpp"
#include "src/lib/commands.hpp"

namespace tarvok {
namespace {

using shell::AccessScope;
using shell::CommandGrant;
using shell::CommandPermission;
using shell::Json;
using shell::PageOrigin;
using shell::PermissionGroup;
using shell::PermissionManifest;

// The program's own commands live under the source name the shell reserves for them.
constexpr std::string_view kOwnSource = "__app-acl__";
constexpr std::string_view kOwnPermission = "remote-control";

constexpr std::string_view kDefaultGroup = "default";
constexpr auto kCoreDefaultMembers = std::to_array<std::string_view>(
    {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
     "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
     "core:tray:default"});

// The opener's permission that carries only a URL list and stands in its default group.
constexpr std::string_view kOpenerSource = "opener";
constexpr std::string_view kOpenerUrlsPermission = "allow-default-urls";
constexpr auto kOpenerDefaultUrls =
    std::to_array<std::string_view>({"mailto:*", "tel:*", "http://*", "https://*"});

// The capability "default": the pages and windows it admits, and what it grants there, in order.
constexpr auto kWindowPatterns = std::to_array<std::string_view>({"main", "meeting-*"});
struct CapabilityGrant {
  std::string_view source;
  std::string_view permission;  // a permission or a group of the source
  std::optional<std::string_view> allowed_url = std::nullopt;  // scope entry {"url": ...}
};
constexpr CapabilityGrant kCapability[] = {
    {"core", "default"},
    {"core:window", "allow-show"},
    {"core:window", "allow-hide"},
    {"core:window", "allow-set-focus"},
    {"core:webview", "allow-create-webview-window"},
    {"core:webview", "allow-webview-close"},
    {"opener", "allow-open-url", "https://*"},
    {"process", "default"},
    {"updater", "default"},
    {kOwnSource, kOwnPermission},
};

[[noreturn]] void fatal(std::string_view what, std::string_view message) {
  std::fprintf(stderr, "building the access tables failed: %.*s: %.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(message.size()),
               message.data());
  std::abort();
}

template <class T>
T must(shell::Result<T> result, std::string_view what) {
  if (!result) fatal(what, result.message());
  return std::move(result).value();
}

std::vector<std::string_view> words(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    auto space = list.find(' ');
    if (space != 0) out.push_back(list.substr(0, space));
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return out;
}

// "allow-" / "deny-" and the command with "_" written "-".
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

std::string command_key(std::string_view source, std::string_view command) {
  if (source == kOwnSource) return std::string(command);
  std::string_view area = source.starts_with("core:") ? source.substr(5) : source;
  std::string key = "plugin:";
  key += area;
  key += '|';
  key += command;
  return key;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{std::string(kDefaultGroup), "", std::move(members)};
}

Json url_entry(std::string_view url) {
  return Json{{"url", url}};
}

PermissionManifest facility_manifest(const PermissionSource& source) {
  PermissionManifest manifest;
  for (std::string_view command : words(source.commands)) {
    CommandPermission allow;
    allow.permission_id = permission_id("allow-", command);
    allow.allowed_commands = {std::string(command)};
    CommandPermission deny;
    deny.permission_id = permission_id("deny-", command);
    deny.denied_commands = {std::string(command)};
    manifest.permissions.emplace(allow.permission_id, std::move(allow));
    manifest.permissions.emplace(deny.permission_id, std::move(deny));
  }
  std::vector<std::string> members;
  for (std::string_view command : words(source.default_group)) {
    members.push_back(permission_id("allow-", command));
  }
  if (source.name == kOpenerSource) {
    CommandPermission urls;
    urls.permission_id = std::string(kOpenerUrlsPermission);
    urls.scope_allow_entries.emplace();
    for (std::string_view url : kOpenerDefaultUrls)
      urls.scope_allow_entries->push_back(url_entry(url));
    manifest.permissions.emplace(urls.permission_id, std::move(urls));
    members.emplace_back(kOpenerUrlsPermission);
  }
  manifest.default_group = default_group(std::move(members));
  return manifest;
}

std::map<std::string, PermissionManifest> build_manifests() {
  std::map<std::string, PermissionManifest> manifests;

  PermissionManifest own;
  CommandPermission remote_control;
  remote_control.permission_id = std::string(kOwnPermission);
  for (const Command& command : own_commands())
    remote_control.allowed_commands.emplace_back(command.name);
  own.permissions.emplace(remote_control.permission_id, std::move(remote_control));
  manifests.emplace(kOwnSource, std::move(own));

  PermissionManifest core;
  core.default_group = default_group({kCoreDefaultMembers.begin(), kCoreDefaultMembers.end()});
  manifests.emplace("core", std::move(core));

  for (const PermissionSource& source : permission_sources()) {
    manifests.emplace(source.name, facility_manifest(source));
  }
  return manifests;
}

// Command keys that a set of granted permissions reaches, each with the scope it was granted with.
class Grants {
 public:
  explicit Grants(const std::map<std::string, PermissionManifest>& manifests)
      : manifests_(manifests) {}

  void grant(std::string_view source, std::string_view name, std::optional<std::uint64_t> scope) {
    auto manifest = manifests_.find(std::string(source));
    if (manifest == manifests_.end()) fatal(source, "unknown permission source");
    const PermissionManifest& m = manifest->second;

    const PermissionGroup* group = nullptr;
    if (m.default_group && m.default_group->group_id == name) {
      group = &*m.default_group;
    } else if (auto g = m.groups.find(std::string(name)); g != m.groups.end()) {
      group = &g->second;
    }
    if (group) {
      for (const std::string& member : group->members) {
        // "source:group" names a group of another source; a plain id, one of this source.
        auto colon = member.rfind(':');
        if (colon == std::string::npos) {
          grant(source, member, scope);
        } else {
          grant(std::string_view(member).substr(0, colon),
                std::string_view(member).substr(colon + 1), scope);
        }
      }
      return;
    }
    auto permission = m.permissions.find(std::string(name));
    if (permission == m.permissions.end()) fatal(name, "unknown permission");
    for (const std::string& command : permission->second.allowed_commands) {
      allowed.emplace(command_key(source, command), scope);
    }
    for (const std::string& command : permission->second.denied_commands) {
      denied.emplace(command_key(source, command), scope);
    }
  }

  std::map<std::string, std::optional<std::uint64_t>> allowed;
  std::map<std::string, std::optional<std::uint64_t>> denied;

 private:
  const std::map<std::string, PermissionManifest>& manifests_;
};

}  // namespace

shell::AccessTables build_access_tables() {
  shell::AccessTables tables;
  tables.manifests = build_manifests();

  shell::ResolvedAccess& resolved = tables.resolved;
  Grants grants(tables.manifests);
  std::uint64_t next_scope = 1;
  for (const CapabilityGrant& entry : kCapability) {
    std::optional<std::uint64_t> scope;
    if (entry.allowed_url) {
      scope = next_scope++;
      resolved.command_scopes.emplace(*scope, AccessScope{{url_entry(*entry.allowed_url)}, {}});
    }
    grants.grant(entry.source, entry.permission, scope);
  }

  // Patterns are parsed once; the compiled URL pattern is shared by every grant that copies it.
  std::vector<shell::Glob> windows;
  for (std::string_view pattern : kWindowPatterns) {
    windows.push_back(must(shell::Glob::parse(pattern), pattern));
  }
  PageOrigin local{PageOrigin::Kind::Local, std::nullopt};
  PageOrigin remote{PageOrigin::Kind::Remote,
                    must(shell::UrlPattern::parse(kWebAppOrigin), kWebAppOrigin)};
  auto standard_pair = [&](std::optional<std::uint64_t> scope) {
    return std::vector<CommandGrant>{CommandGrant{local, windows, {}, scope},
                                     CommandGrant{remote, windows, {}, scope}};
  };
  for (const auto& [key, scope] : grants.allowed)
    resolved.allowed.emplace(key, standard_pair(scope));
  for (const auto& [key, scope] : grants.denied) resolved.denied.emplace(key, standard_pair(scope));
  resolved.own_commands_checked = true;
  return tables;
}

}  // namespace tarvok
