/*
 * Reads the "updater" plugin settings into an UpdaterConfig. Each known member is matched in its
 * camelCase or kebab-case form through the field tables. Unknown members are ignored, a field
 * given twice in any of its forms is refused, "pubkey" is required, and endpoints must use https
 * unless the insecure flag is set. Faults are built as text and given a fixed prefix by wrap.
 * read_updater_settings_text parses the raw JSON itself so that it can catch keys repeated in the
 * text, which the parsed object would merge, and then hands the value to read_updater_settings.
 */
#include "shell/updater_settings.hpp"

#include <initializer_list>
#include <set>
#include <span>

#include "shell/args.hpp"
#include "shell/shell_name.hpp"

namespace shell {
namespace {

// name is the canonical spelling used in messages and in the seen sets; forms lists every accepted
// spelling, name included.
struct Field {
  std::string_view name;  // the form that messages use
  std::initializer_list<std::string_view> forms;
};

constexpr std::string_view kInsecure = "dangerousInsecureTransportProtocol";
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

// Every settings fault gets this prefix, with the shell's name in it.
Error wrap(const std::string& reason) {
  return make_error(std::string("Error deserializing 'plugins.updater' within your ") + kShellName +
                    " configuration: " + reason);
}

// The canonical name of key among fields, or empty when it is none of theirs.
std::string_view field_of(std::string_view key, std::span<const Field> fields) {
  // No canonical name is empty, so the empty result cannot be mistaken for a field.
  for (const Field& f : fields) {
    for (std::string_view form : f.forms) {
      if (form == key) return f.name;
    }
  }
  return {};
}

// Walks obj's members in key order and hands each known one to read(field, value); stops at the
// first fault, so the fault reported is the first one in key order. A field given in two forms
// is a repeated field.
template <class Read>
std::string read_members(const Json& obj, std::span<const Field> fields, Read&& read) {
  // Keyed by canonical name, so "installMode" next to "install-mode" counts as a duplicate.
  std::set<std::string_view> seen;
  for (const auto& [key, value] : obj.items()) {
    const std::string_view field = field_of(key, fields);
    // Unknown keys are skipped without a fault.
    if (field.empty()) continue;
    if (!seen.insert(field).second) return "duplicate field `" + std::string(field) + "`";
    if (std::string e = read(field, value); !e.empty()) return e;
  }
  return {};
}

std::string read_flag(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type_text(v, "a boolean");
  out = v.get<bool>();
  return {};
}

std::string read_windows(const Json& v, WindowsUpdaterConfig& out) {
  if (!v.is_object()) return invalid_type_text(v, "struct WindowsConfig");
  return read_members(v, kWindowsFields, [&](std::string_view field, const Json& m) {
    if (field == "installerArgs") {
      if (!m.is_array()) return invalid_type_text(m, "a sequence");
      // Strings are appended in order; a non-string stops the read, and the strings before it stay
      // appended.
      for (const Json& a : m) {
        if (!a.is_string()) return invalid_type_text(a, "a string");
        out.installer_args.push_back(a.get<std::string>());
      }
      return std::string();
    }
    // The only other Windows field is installMode, which accepts exactly these three names and is
    // case-sensitive.
    if (!m.is_string()) return invalid_type_text(m, "string or map");
    const auto& s = m.get_ref<const std::string&>();
    if (s == "basicUi") {
      out.install_mode = WindowsInstallMode::BasicUi;
    } else if (s == "quiet") {
      out.install_mode = WindowsInstallMode::Quiet;
    } else if (s == "passive") {
      out.install_mode = WindowsInstallMode::Passive;
    } else {
      return "unknown variant `" + s + "`, expected one of `basicUi`, `quiet`, `passive`";
    }
    return std::string();
  });
}

// A missing "updater" member arrives as a null Json and is refused as not being an object.
std::string read(const Json& v, UpdaterConfig& out) {
  if (!v.is_object()) return invalid_type_text(v, "struct Config");
  const Json* endpoints = nullptr;
  bool has_pubkey = false;
  std::string e = read_members(v, kSettingsFields, [&](std::string_view field, const Json& m) {
    if (field == kInsecure) return read_flag(m, out.dangerous_insecure_transport_protocol);
    if (field == "dangerousAcceptInvalidCerts") {
      return read_flag(m, out.dangerous_accept_invalid_certs);
    }
    if (field == "dangerousAcceptInvalidHostnames") {
      return read_flag(m, out.dangerous_accept_invalid_hostnames);
    }
    if (field == "endpoints") {
      if (!m.is_array()) return invalid_type_text(m, "a sequence");
      for (const Json& text : m) {
        if (!text.is_string()) return invalid_type_text(text, "a URL string");
      }
      // The pointer refers into v, which outlives its use below.
      endpoints = &m;
      return std::string();
    }
    if (field == "pubkey") {
      if (!m.is_string()) return invalid_type_text(m, "a string");
      out.pubkey = m.get<std::string>();
      has_pubkey = true;
      return std::string();
    }
    // What remains is "windows"; null leaves out.windows unset.
    if (m.is_null()) return std::string();
    WindowsUpdaterConfig w;
    if (std::string we = read_windows(m, w); !we.empty()) return we;
    out.windows = std::move(w);
    return std::string();
  });
  if (!e.empty()) return e;
  // Only the presence of the key is required here; its contents are read at setup.
  if (!has_pubkey) return "missing field `pubkey`";

  // The endpoints are parsed only once the whole object has been read, so a missing or
  // ill-typed field is reported before a malformed address.
  if (endpoints != nullptr) {
    for (const Json& text : *endpoints) {
      auto url = parse_url(text.get_ref<const std::string&>());
      // The first malformed address stops the read with that address's fault.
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

}  // namespace

Result<UpdaterConfig> read_updater_settings(const std::map<std::string, Json>& plugins) {
  const auto it = plugins.find("updater");
  // A default-constructed Json is null, so a missing member reaches read() as null.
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
    std::set<std::string_view> seen;
  };
  std::vector<Level> stack;
  std::string last_key;
  std::string duplicate;
  // Called for every parse event; it tracks how objects nest so that it knows which object a key
  // belongs to.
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
        // Only two objects are checked: the settings object itself, and its direct "windows"
        // member.
        const bool top = stack.size() == 1;
        const bool windows = stack.size() == 2 && stack[1].name == "windows";
        // Only the first repeated field is recorded.
        if (!duplicate.empty() || (!top && !windows)) break;
        const std::string_view field =
            field_of(last_key, top ? std::span<const Field>(kSettingsFields)
                                   : std::span<const Field>(kWindowsFields));
        // For example, {"pubkey": "a", "pubkey": "b"} records "pubkey", although the parsed value
        // would keep only "b".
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
  } catch (const Json::exception& e) {
    // A syntax fault, and also a number beyond what a double holds.
    return wrap(e.what());
  }
  // A repeated field is reported before any other fault the settings might have.
  if (!duplicate.empty()) return wrap("duplicate field `" + duplicate + "`");
  // The parsed text is handed on as the "updater" member, so both entry points share one set of
  // checks.
  return read_updater_settings({{"updater", std::move(value)}});
}

}  // namespace shell
