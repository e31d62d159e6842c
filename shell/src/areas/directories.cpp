/*
 * Maps the reference's directory names to paths taken from a SystemDirectories, through one table
 * searched by name. Each entry takes its base from a SystemDirectories member or from the user
 * map. The app names then add the identifier and a suffix to that base.
 */
#include "areas/directories.hpp"

#include "areas/path.hpp"

namespace shell::areas {
namespace {

using Field = std::optional<std::string> SystemDirectories::*;

// One directory name and where its base comes from: field when set, otherwise the user map under
// user. A non-empty app_under makes the result base, identifier and app_under joined.
struct Named {
  std::string_view name;
  Field field;                 // for the system's own directories
  std::string_view user;       // for the user directories
  std::string_view app_under;  // for the application's: the suffix after the identifier
};

// app* entries use field as their base.
const Named kNamed[] = {
    {"home", &SystemDirectories::home, {}, {}},
    {"config", &SystemDirectories::config, {}, {}},
    {"data", &SystemDirectories::data, {}, {}},
    {"localData", &SystemDirectories::local_data, {}, {}},
    {"cache", &SystemDirectories::cache, {}, {}},
    {"temp", &SystemDirectories::temp, {}, {}},
    {"runtime", &SystemDirectories::runtime, {}, {}},
    {"font", &SystemDirectories::font, {}, {}},
    {"executable", &SystemDirectories::executable, {}, {}},
    {"resource", &SystemDirectories::resource, {}, {}},
    {"desktop", nullptr, "desktop", {}},
    {"document", nullptr, "document", {}},
    {"download", nullptr, "download", {}},
    {"audio", nullptr, "audio", {}},
    {"picture", nullptr, "picture", {}},
    {"public", nullptr, "public", {}},
    {"template", nullptr, "template", {}},
    {"video", nullptr, "video", {}},
    {"appConfig", &SystemDirectories::config, {}, "."},
    {"appData", &SystemDirectories::data, {}, "."},
    {"appLocalData", &SystemDirectories::local_data, {}, "."},
    {"appCache", &SystemDirectories::cache, {}, "."},
    {"appLog", &SystemDirectories::local_data, {}, "logs"},
};

}  // namespace

const std::vector<std::string_view>& directory_names() {
  // Built from the table on the first call only, so the names keep the table's order and view its
  // string literals.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Named& n : kNamed) out.push_back(n.name);
    return out;
  }();
  return names;
}

Result<std::string> resolve_directory(std::string_view name, std::string_view identifier,
                                      const SystemDirectories& dirs) {
  for (const Named& n : kNamed) {
    if (n.name != name) continue;
    std::optional<std::string> base;
    if (n.field != nullptr) {
      base = dirs.*(n.field);
    } else if (auto it = dirs.user.find(n.user); it != dirs.user.end()) {
      base = it->second;
    }
    // A missing member, a missing user entry and an empty string all count as undefined, so no
    // path is ever built on an empty base.
    if (!base || base->empty()) {
      return make_error("the " + std::string(name) + " directory is not defined on this system");
    }
    // Plain names only normalize their base; app names go through join with the identifier, so,
    // for example, appLog is local data, then the identifier, then "logs".
    if (n.app_under.empty()) return normalize(*base);
    return join({*base, std::string(identifier), std::string(n.app_under)});
  }
  // Reached only when no entry matched; the error lists every known name in table order, separated
  // by commas.
  std::string known;
  for (const Named& n : kNamed) {
    if (!known.empty()) known += ", ";
    known += n.name;
  }
  return make_error("unknown directory `" + std::string(name) + "`, expected one of " + known);
}

}  // namespace shell::areas
