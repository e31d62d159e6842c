// The self-update facility's settings, read from the plugin settings under "updater".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "shell/result.hpp"
#include "shell/url.hpp"

namespace shell {

enum class WindowsInstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdaterConfig {
  std::vector<std::string> installer_args;
  WindowsInstallMode install_mode = WindowsInstallMode::Passive;
};

struct UpdaterConfig {
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::vector<Url> endpoints;
  std::string pubkey;
  std::optional<WindowsUpdaterConfig> windows;
};

// Reads plugins["updater"]. Errors read "Error deserializing 'plugins.updater' within your
// <shell> configuration: <reason>".
Result<UpdaterConfig> read_updater_settings(const std::map<std::string, Json>& plugins);

// The same from the JSON text of the settings object. A JSON value cannot hold a repeated key, so
// only this entry point can refuse one ("duplicate field `<key>`").
Result<UpdaterConfig> read_updater_settings_text(std::string_view settings_json);

}  // namespace shell
