// Everything a program hands to the shell at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.hpp"
#include "shell/asset_table.hpp"
#include "shell/image.hpp"
#include "shell/semver.hpp"
#include "shell/shell_config.hpp"

namespace shell {

struct AppPackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  ShellConfig config;
  AppPackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> owned_bytes;  // unused
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;  // unused
  AccessTables access;
  std::unique_ptr<AssetTable> assets;
  std::optional<std::vector<std::string_view>> page_api_scripts;
};

}  // namespace shell
