#include "shell/updater_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::Json;
using shell::UpdaterConfig;
using shell::WindowsInstallMode;

const std::string kPrefix =
    "Error deserializing 'plugins.updater' within your Keel configuration: ";
const char* kSecure = "The configured updater endpoint must use a secure protocol like `https`.";

shell::Result<UpdaterConfig> read(const Json& settings) {
  return shell::read_updater_settings({{"updater", settings}});
}

TEST(UpdaterSettings, ReadsEveryKeyInEitherForm) {
  const auto camel = read(Json::parse(R"({
      "dangerousInsecureTransportProtocol": false,
      "dangerousAcceptInvalidCerts": true,
      "dangerousAcceptInvalidHostnames": true,
      "endpoints": ["https://updates.example/desktop/latest.json", "https://b.example/{{target}}"],
      "pubkey": "KEY",
      "windows": {"installerArgs": ["/S", "/D=x"], "installMode": "quiet"},
      "unknown": [1, 2, {"ignored": true}]})"));
  ASSERT_TRUE(camel.ok()) << camel.message();
  EXPECT_TRUE(camel->dangerous_accept_invalid_certs);
  EXPECT_TRUE(camel->dangerous_accept_invalid_hostnames);
  ASSERT_EQ(camel->endpoints.size(), 2u);
  EXPECT_EQ(camel->endpoints[0].host, "updates.example");
  EXPECT_EQ(camel->endpoints[0].path, "/desktop/latest.json");
  EXPECT_EQ(camel->pubkey, "KEY");
  ASSERT_TRUE(camel->windows.has_value());
  EXPECT_EQ(camel->windows->installer_args, (std::vector<std::string>{"/S", "/D=x"}));
  EXPECT_EQ(camel->windows->install_mode, WindowsInstallMode::Quiet);

  const auto kebab = read(Json::parse(R"({
      "dangerous-insecure-transport-protocol": true,
      "dangerous-accept-invalid-certs": true,
      "dangerous-accept-invalid-hostnames": true,
      "endpoints": ["http://localhost:8080/latest.json"],
      "pubkey": "KEY",
      "windows": {"installer-args": ["/S"], "install-mode": "basicUi"}})"));
  ASSERT_TRUE(kebab.ok()) << kebab.message();
  EXPECT_TRUE(kebab->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(kebab->dangerous_accept_invalid_certs);
  EXPECT_TRUE(kebab->dangerous_accept_invalid_hostnames);
  EXPECT_EQ(kebab->endpoints.at(0).scheme, "http");
  EXPECT_EQ(kebab->windows->installer_args, std::vector<std::string>{"/S"});
  EXPECT_EQ(kebab->windows->install_mode, WindowsInstallMode::BasicUi);
}

TEST(UpdaterSettings, DefaultsForWhatIsLeftOut) {
  const auto c = read(Json::parse(R"({"pubkey": "KEY"})"));
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_FALSE(c->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(c->dangerous_accept_invalid_certs);
  EXPECT_FALSE(c->dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(c->endpoints.empty());
  EXPECT_FALSE(c->windows.has_value());
  // "passive" is the default: writing it or leaving it out reads the same.
  const auto empty_windows = read(Json::parse(R"({"pubkey": "K", "windows": {}})"));
  const auto passive =
      read(Json::parse(R"({"pubkey": "K", "windows": {"installMode": "passive"}})"));
  ASSERT_TRUE(empty_windows.ok() && passive.ok());
  EXPECT_EQ(empty_windows->windows->install_mode, WindowsInstallMode::Passive);
  EXPECT_EQ(passive->windows->install_mode, WindowsInstallMode::Passive);
  EXPECT_TRUE(passive->windows->installer_args.empty());
}

TEST(UpdaterSettings, RefusalsCarryTheReaderText) {
  struct Case {
    const char* settings;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"endpoints": ["https://u.example/l.json"]})", "missing field `pubkey`"},
      // The object is read whole before its endpoints are parsed.
      {R"({"endpoints": ["not a url"]})", "missing field `pubkey`"},
      {R"({"pubkey": "K", "endpoints": ["not a url"], "windows": {"installMode": "silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey": "K", "endpoints": ["http://u.example/l.json"]})", kSecure},
      {R"({"pubkey": "K", "endpoints": ["https://u.example/", "ftp://u.example/l.json"]})",
       kSecure},
      {R"({"pubkey": "K", "dangerousInsecureTransportProtocol": false,
           "endpoints": ["http://u.example/l.json"]})",
       kSecure},
      {R"({"pubkey": "K", "installMode": "passive", "windows": {"installMode": "Passive"}})",
       "unknown variant `Passive`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey": "K", "windows": {"installMode": "passive", "install-mode": "quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey": "K", "endpoints": [], "dangerousAcceptInvalidCerts": true,
           "dangerous-accept-invalid-certs": true})",
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"pubkey": 0.5})", "invalid type: floating point `0.5`, expected a string"},
      // Members are read in key order: the first fault in that order is the one reported.
      {R"({"dangerousInsecureTransportProtocol": 2, "dangerous-accept-invalid-certs": 1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"pubkey": "K", "windows": {"installerArgs": 5, "installMode": "x"}})",
       "unknown variant `x`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"windows": {"installMode": "x"}, "pubkey": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"pubkey": "K", "endpoints": "https://u.example/"})",
       "invalid type: string \"https://u.example/\", expected a sequence"},
      {R"({"pubkey": "K", "dangerousInsecureTransportProtocol": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([1])", "invalid type: sequence, expected struct Config"},
  };
  for (const auto& c : cases) {
    const auto r = read(Json::parse(c.settings));
    ASSERT_FALSE(r.ok()) << c.settings;
    EXPECT_EQ(r.message(), kPrefix + c.reason) << c.settings;
  }
  // An endpoint that is no URL, and no settings at all.
  const auto bad_url = read(Json::parse(R"({"pubkey": "K", "endpoints": ["not a url"]})"));
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.message().rfind(kPrefix, 0), 0u) << bad_url.message();
  const auto missing = shell::read_updater_settings({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), kPrefix + "invalid type: null, expected struct Config");
}

TEST(UpdaterSettings, TextEntryPointRefusesRepeatedKeys) {
  struct Case {
    const char* text;
    const char* field;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"pubkey": "A", "pubkey": "B"})", "pubkey"},
      {R"({"pubkey": "A", "endpoints": [], "endpoints": []})", "endpoints"},
      {R"({"pubkey": "A", "windows": {"installMode": "quiet", "installMode": "quiet"}})",
       "installMode"},
      {R"({"pubkey": "A", "windows": {"installerArgs": [], "installer-args": []}})",
       "installerArgs"},
      // Keys of other objects, and ignored keys, may repeat.
      {R"({"pubkey": "A", "x": 1, "x": 2, "y": {"pubkey": 1, "pubkey": 2}})", nullptr},
      {R"({"pubkey": "A", "windows": {"z": 1, "z": 2}})", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = shell::read_updater_settings_text(c.text);
    if (c.field == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << (r.ok() ? "" : r.message());
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.message(), kPrefix + "duplicate field `" + c.field + "`");
    }
  }
  // Broken text and numbers beyond a double are refused with a text, never by ending the process.
  for (const char* text : {R"({"pubkey": )", R"({"pubkey": "K", "x": 1e999})",
                           R"({"pubkey": "K", "endpoints": [-1e400]})"}) {
    const auto broken = shell::read_updater_settings_text(text);
    ASSERT_FALSE(broken.ok()) << text;
    EXPECT_EQ(broken.message().rfind(kPrefix, 0), 0u) << broken.message();
  }
}

}  // namespace
