// The user's well-known directories and the application's own under them, by name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::areas {

// What the platform knows of the current user (a backend's Desktop fills it); an absent entry is a
// directory this system does not define.
struct SystemDirectories {
  std::optional<std::string> home;
  std::optional<std::string> config;      // XDG_CONFIG_HOME; roaming application data
  std::optional<std::string> data;        // XDG_DATA_HOME; roaming application data
  std::optional<std::string> local_data;  // XDG_DATA_HOME; local application data
  std::optional<std::string> cache;
  std::optional<std::string> temp;
  std::optional<std::string> runtime;
  std::optional<std::string> font;
  std::optional<std::string> executable;  // where the user's own programs go
  std::optional<std::string> resource;    // beside the running program
  // The user directories by their names below: "desktop", "document", "download", "audio",
  // "picture", "public", "template", "video".
  std::map<std::string, std::string, std::less<>> user;
};

// The names resolve_directory takes, in the order the reference lists them.
const std::vector<std::string_view>& directory_names();

// The directory called name; the "app*" names are the identifier's directory under config, data,
// local data, cache and local data + "/logs". Errors: an unknown name, a directory this system
// does not define.
Result<std::string> resolve_directory(std::string_view name, std::string_view identifier,
                                      const SystemDirectories& dirs);

}  // namespace shell::areas
