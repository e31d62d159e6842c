/*
 * Reads the updater plugin's settings from JSON into an UpdaterConfig, with every error wrapped to
 * name 'plugins.updater'. read_updater_settings_text parses the text while a callback records
 * repeated keys, then passes the value to read_updater_settings, which hands the "updater" entry
 * to read. read checks the fields in a fixed order through member, read_flag and read_windows;
 * each returns an error text or an empty string, and only the first error is reported. A field
 * listed in the tables may be spelled in camelCase or kebab-case, and keys that are not listed are
 * ignored.
 */
#include "shell/updater_settings.hpp"

#include <initializer_list>
#include <set>
#include <span>

#include "shell/shell_name.hpp"

namespace shell {
namespace {

// One setting and the spellings under which it may appear; name is also the key used when
// detecting repeated fields.
struct Field {
  std::string_view name;  // the form that messages use
  std::initializer_list<std::string_view> forms;
};

constexpr std::string_view kInsecure = "dangerousInsecureTransportProtocol";
// read and read_windows pick rows by index, so reordering or inserting a row changes which field
// each index means.
const Field kSettingsFields[] = {
    {kInsecure, {kInsecure, "dangerous-insecure-transport-protocol"}},
    {"dangerousAcceptInvalidCerts",
     {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"}},
    {"dangerousAcceptInvalidHostnames",
     {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"}},
    {"endpoints", {"endpoints"}},
    {"pubkey", {"pubkey"}},
    {"windows", {"windows"}},
};
const Field kWindowsFields[] = {
    {"installerArgs", {"installerArgs", "installer-args"}},
    {"installMode", {"installMode", "install-mode"}},
};

Error wrap(const std::string& reason) {
  return make_error(std::string("Error deserializing 'plugins.updater' within your ") + kShellName +
                    " configuration: " + reason);
}

// Names a value's JSON type for messages, with its text for strings and numbers: 3 gives "number
// 3" and "x" gives "string \"x\"".
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "number " + v.dump();
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The member of obj under one of the field's forms; two forms at once are a repeated field.
Result<const Json*> member(const Json& obj, const Field& field) {
  const Json* found = nullptr;
  for (std::string_view form : field.forms) {
    // Every form is looked up, so {"installMode": ..., "install-mode": ...} is caught here even
    // though the parsed object keeps both keys.
    const auto it = obj.find(form);
    if (it == obj.end()) continue;
    if (found != nullptr) return make_error("duplicate field `" + std::string(field.name) + "`");
    found = &*it;
  }
  // nullptr means the field is absent under every form.
  return found;
}

// Reads fields[i] into out; returns an error text, or empty when it fits.
std::string read_flag(const Json& obj, const Field& field, bool& out) {
  auto m = member(obj, field);
  // A repeated field is passed on as the error; an absent flag leaves out as it was.
  if (!m) return m.message();
  if (*m == nullptr) return {};
  if (!(*m)->is_boolean()) return invalid_type(**m, "a boolean");
  out = (*m)->get<bool>();
  return {};
}

std::string read_windows(const Json& v, WindowsUpdaterConfig& out) {
  if (!v.is_object()) return invalid_type(v, "struct WindowsConfig");
  auto args = member(v, kWindowsFields[0]);
  if (!args) return args.message();
  if (*args != nullptr) {
    if (!(*args)->is_array()) return invalid_type(**args, "a sequence");
    // Strings are appended as they come; on a later error read drops the half-filled struct,
    // because it passes in a local one.
    for (const Json& a : **args) {
      if (!a.is_string()) return invalid_type(a, "a string");
      out.installer_args.push_back(a.get<std::string>());
    }
  }
  auto mode = member(v, kWindowsFields[1]);
  if (!mode) return mode.message();
  if (*mode != nullptr) {
    const Json& m = **mode;
    if (!m.is_string()) return invalid_type(m, "string or map");
    const auto& s = m.get_ref<const std::string&>();
    // Matching is exact and case-sensitive, so "Quiet" is an unknown variant.
    if (s == "basicUi") {
      out.install_mode = WindowsInstallMode::BasicUi;
    } else if (s == "quiet") {
      out.install_mode = WindowsInstallMode::Quiet;
    } else if (s == "passive") {
      out.install_mode = WindowsInstallMode::Passive;
    } else {
      return "unknown variant `" + s + "`, expected one of `basicUi`, `quiet`, `passive`";
    }
  }
  return {};
}

std::string read(const Json& v, UpdaterConfig& out) {
  if (!v.is_object()) return invalid_type(v, "struct Config");
  std::string e;
  // The flags are read in table order and the first error ends the chain; the assignment inside
  // each test keeps that error in e.
  if (!(e = read_flag(v, kSettingsFields[0], out.dangerous_insecure_transport_protocol)).empty() ||
      !(e = read_flag(v, kSettingsFields[1], out.dangerous_accept_invalid_certs)).empty() ||
      !(e = read_flag(v, kSettingsFields[2], out.dangerous_accept_invalid_hostnames)).empty()) {
    return e;
  }

  auto endpoints = member(v, kSettingsFields[3]);
  if (!endpoints) return endpoints.message();
  if (*endpoints != nullptr) {
    // Only the JSON types are checked in this pass.
    if (!(*endpoints)->is_array()) return invalid_type(**endpoints, "a sequence");
    for (const Json& text : **endpoints) {
      if (!text.is_string()) return invalid_type(text, "a URL string");
    }
  }

  auto pubkey = member(v, kSettingsFields[4]);
  if (!pubkey) return pubkey.message();
  // Without pubkey the settings fail even when nothing else is wrong.
  if (*pubkey == nullptr) return "missing field `pubkey`";
  if (!(*pubkey)->is_string()) return invalid_type(**pubkey, "a string");
  out.pubkey = (*pubkey)->get<std::string>();

  auto windows = member(v, kSettingsFields[5]);
  if (!windows) return windows.message();
  // An explicit null for windows counts as absent and leaves out.windows unset.
  if (*windows != nullptr && !(*windows)->is_null()) {
    WindowsUpdaterConfig w;
    if (e = read_windows(**windows, w); !e.empty()) return e;
    out.windows = std::move(w);
  }

  // The endpoints are parsed only once the whole object has been read, so a missing or
  // ill-typed field is reported before a malformed address.
  if (*endpoints != nullptr) {
    // get_ref cannot throw here, because the first pass found every element to be a string.
    for (const Json& text : **endpoints) {
      auto url = parse_url(text.get_ref<const std::string&>());
      if (!url) return url.message();
      out.endpoints.push_back(std::move(url).value());
    }
  }

  if (!out.dangerous_insecure_transport_protocol) {
    for (const Url& url : out.endpoints) {
      if (url.scheme != "https") {
        return "The configured updater endpoint must use a secure protocol like `https`.";
      }
    }
  }
  return {};
}

// The canonical name of key among fields, or empty when it is none of theirs.
std::string_view field_of(std::string_view key, std::span<const Field> fields) {
  for (const Field& f : fields) {
    for (std::string_view form : f.forms) {
      if (form == key) return f.name;
    }
  }
  return {};
}

}  // namespace

// A missing "updater" entry is read as a default-constructed Json, which read refuses unless it is
// an object.
Result<UpdaterConfig> read_updater_settings(const std::map<std::string, Json>& plugins) {
  const auto it = plugins.find("updater");
  const Json none;
  UpdaterConfig config;
  if (std::string e = read(it == plugins.end() ? none : it->second, config); !e.empty()) {
    return wrap(e);
  }
  return config;
}

Result<UpdaterConfig> read_updater_settings_text(std::string_view settings_json) {
  // Watches the keys of the settings object and of its "windows" object while parsing: the
  // parsed value keeps only the last of repeated keys.
  struct Level {
    std::string name;  // the key this object is the value of
    // Canonical names already met in this object. The views point into the static tables, so they
    // outlive the parse.
    std::set<std::string_view> seen;
  };
  std::vector<Level> stack;
  std::string last_key;
  std::string duplicate;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    (void)depth;
    switch (event) {
      case Json::parse_event_t::object_start:
        // Each object records the key it is the value of; the outermost object gets an empty name.
        stack.push_back({stack.empty() ? std::string() : last_key, {}});
        break;
      case Json::parse_event_t::object_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        last_key = parsed.get<std::string>();
        // Keys are checked in the settings object itself and in its "windows" object only. Once
        // one duplicate is found, later keys are not examined, so the first duplicate is the one
        // reported.
        const bool top = stack.size() == 1;
        const bool windows = stack.size() == 2 && stack[1].name == "windows";
        if (!duplicate.empty() || (!top && !windows)) break;
        const std::string_view field =
            field_of(last_key, top ? std::span<const Field>(kSettingsFields)
                                   : std::span<const Field>(kWindowsFields));
        // Spellings are mapped to their canonical name, so "pubkey" twice, or "installMode"
        // together with "install-mode", both count as a duplicate; unknown keys are never flagged.
        if (!field.empty() && !stack.back().seen.insert(field).second) {
          duplicate = std::string(field);
        }
        break;
      }
      default:
        break;
    }
    // Returning true keeps every parsed value.
    return true;
  };
  Json value;
  try {
    value = Json::parse(settings_json, watch);
  } catch (const Json::parse_error& e) {
    // Malformed JSON is reported with the library's own message, wrapped like the other errors.
    return wrap(e.what());
  }
  // A repeated field is reported before any other problem in the settings.
  if (!duplicate.empty()) return wrap("duplicate field `" + duplicate + "`");
  return read_updater_settings({{"updater", std::move(value)}});
}

}  // namespace shell
