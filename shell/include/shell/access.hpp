// The permission catalogue handed to the shell and the resolved table that the access check reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/glob.hpp"
#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"

namespace shell {

struct CommandPermission {
  std::string permission_id;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> scope_allow_entries;
  std::optional<std::vector<Json>> scope_deny_entries;
  std::optional<std::string> description;
};

struct PermissionGroup {
  std::string group_id;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionGroup> groups;
  std::optional<Json> global_scope_schema;
};

struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<UrlPattern> url_pattern;  // present for Remote
};

struct CommandGrant {
  PageOrigin page_origin;
  std::vector<Glob> window_patterns;
  std::vector<Glob> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct AccessScope {
  std::vector<Json> allow_entries;
  std::vector<Json> deny_entries;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, AccessScope> command_scopes;
  std::map<std::string, AccessScope> global_scopes;
  bool own_commands_checked = false;
};

struct AccessTables {
  std::map<std::string, PermissionManifest> manifests;
  ResolvedAccess resolved;
};

// Where a call comes from: a page served from the embedded assets, or a remote page.
struct CallerPage {
  bool local = false;
  Url url;  // meaningful for remote pages
};

// What travels with an admitted call.
struct AdmittedCall {
  std::vector<CommandGrant> grants;
  std::vector<AccessScope> scopes;
};

// The shell's internal command by which a page fetches data handed over on the channel; it is
// always let through, since it carries only what a checked call already produced.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__keel|fetch_channel_data";

// The access check. Refusals carry "Command <key> not allowed by ACL"; a grant naming a scope that
// the table lacks is an internal error, "missing command scope for key <id>". A call that needs no
// check (a bare key from a local page while own commands are unchecked, or the channel fetch) is
// admitted with no grants.
Result<AdmittedCall> check_access(const ResolvedAccess& table, std::string_view key,
                                  std::string_view window_label, std::string_view webview_label,
                                  const CallerPage& page);

}  // namespace shell
