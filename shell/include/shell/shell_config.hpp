// The configuration that a program hands to the shell.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.hpp"
#include "shell/window_definition.hpp"

namespace shell {

// A capability named by its identifier; the shell receives capabilities already resolved.
struct CapabilityReference {
  std::string identifier;
};

struct ShellConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> schema;
  std::vector<WindowDefinition> windows;
  std::vector<CapabilityReference> capabilities;
  std::string frontend_dist;  // a path, relative to the configuration
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none: no policy is set
  std::map<std::string, Json> plugins;
};

}  // namespace shell
