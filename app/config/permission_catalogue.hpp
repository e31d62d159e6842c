// The command catalogue of the shell's areas and facilities, as compact data: the permissions,
// groups and keys are derived from it by the naming rule (see access_tables.cpp).
#pragma once

#include <span>
#include <string_view>

namespace tarvok {

struct PermissionSource {
  std::string_view name;           // "core:window", "opener", ...
  std::string_view commands;       // in the stored order of their permissions, space-separated
  std::string_view default_group;  // commands whose "allow-" permission is a member, in order
};

// The sources whose permissions follow the naming rule (every one but the program's own and
// "core"), in manifest order.
std::span<const PermissionSource> permission_sources();

}  // namespace tarvok
