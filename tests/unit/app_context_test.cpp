/*
 * Builds the application context once for the whole suite from make_asset_table() and checks what
 * it carries: identity and package fields, the default window icon, the single main window, bundle
 * settings, the updater plugin block, the page scripts and the access tables. The context lives
 * behind a static pointer that SetUpTestSuite creates and TearDownTestSuite deletes, so every test
 * reads the same object and none may change it. Two helpers, a Base64 decoder and a splitter on
 * one separator character, let the tests look inside packed strings such as the browser switch
 * line and the public key.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "shell/page_api.hpp"
#include "shell/updater_settings.hpp"

namespace {

using shell::Json;

// Decodes standard Base64 by shifting each character's 6-bit index into buffer and emitting a byte
// whenever 8 or more bits are waiting. For example, four characters give 24 bits and so three
// bytes, while two characters give 12 bits: one byte plus 4 leftover bits that are dropped.
// Decoding stops at the first '='. Any character outside the alphabet returns the marker text
// instead of partial output, which makes the size checks that follow fail.
std::string base64_decode(std::string_view in) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    if (v == std::string_view::npos) return "<not base64>";
    // buffer is never cleared, so old bits shift out past the top of the unsigned; only the low
    // bits are read, through the shift by bits and the 0xff mask.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// getline splits at every sep. An empty string yields no parts, and a trailing separator adds no
// empty last part, but two separators in a row yield an empty part between them.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// Fixture that shares one AppContext across the suite; tests reach it only through ctx(), as a
// const reference.
class AppContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once before the first test; the result of build_app_context is placed in a heap object
    // so its address stays fixed for every test in the suite.
    context_ = new shell::AppContext(tarvok::build_app_context(tarvok::make_asset_table()));
  }
  static void TearDownTestSuite() { delete context_; }
  // Dereferences without a check, so it is valid only between SetUpTestSuite and
  // TearDownTestSuite.
  static const shell::AppContext& ctx() { return *context_; }

 private:
  static shell::AppContext* context_;
};
// Starts null and is set only by SetUpTestSuite.
shell::AppContext* AppContextTest::context_ = nullptr;

TEST_F(AppContextTest, ItemsIdentityAndPackage) {
  const auto& c = ctx();
  EXPECT_FALSE(c.owned_bytes.has_value());
  EXPECT_FALSE(c.tray_icon.has_value());

  ASSERT_TRUE(c.default_window_icon.has_value());
  // The icon is 32 by 32 RGBA, so it holds 32 * 32 * 4 = 4096 bytes.
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // The pixels are a constant, referenced in place: a second build points at the same bytes.
  const auto again = tarvok::build_app_context(tarvok::make_asset_table());
  EXPECT_EQ(again.default_window_icon->rgba.data(), c.default_window_icon->rgba.data());
  // An image, not a blank: opaque brand pixels in the middle, transparent corners.
  const auto& px = c.default_window_icon->rgba;
  // px[3] is the alpha byte of the top-left pixel; (16 * 32 + 16) * 4 + 3 = 2115 is the alpha byte
  // of the pixel at row 16, column 16.
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255);

  EXPECT_EQ(c.config.product_name, "Tarvok");
  EXPECT_EQ(c.config.version, "0.2.12");
  EXPECT_EQ(c.config.identifier, "com.tarvok.desktop");
  EXPECT_FALSE(c.config.main_binary_name.has_value());
  EXPECT_FALSE(c.config.schema.has_value());
  EXPECT_FALSE(c.config.content_security_policy.has_value());

  EXPECT_EQ(c.package_info.name, "Tarvok");
  EXPECT_EQ(c.package_info.version.major, 0u);
  EXPECT_EQ(c.package_info.version.minor, 2u);
  EXPECT_EQ(c.package_info.version.patch, 12u);
  EXPECT_EQ(c.package_info.version.pre, "");
  EXPECT_EQ(c.package_info.version.build, "");
  EXPECT_EQ(c.package_info.version.to_string(), "0.2.12");
  // The parsed version must equal the one assembled from the separate fields, so the two routes
  // agree; .value() assumes the parse succeeds.
  EXPECT_EQ(c.package_info.version, shell::SemVer::parse("0.2.12").value());
  EXPECT_EQ(c.package_info.authors, "Tarvok");
  EXPECT_EQ(c.package_info.description, "Tarvok Desktop");
  EXPECT_EQ(c.package_info.package_name, "tarvok-desktop");
}

TEST_F(AppContextTest, MainWindowDiffersFromTheDefaultsInEightOptions) {
  const auto& windows = ctx().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const shell::WindowDefinition& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);

  // Reading an empty object yields the reader's defaults. The expected window starts from them and
  // overrides exactly eight options, so the whole-object comparison below fails if any other field
  // drifts from its default.
  const shell::WindowDefinition defaults = shell::read_window_definition(Json::object()).value();
  shell::WindowDefinition expected = defaults;
  expected.url.value =
      shell::WindowUrl::External{shell::parse_url("https://app.tarvok.com/").value()};
  expected.title = "Tarvok";
  expected.width = 1280;
  expected.height = 800;
  expected.min_width = 900;
  expected.min_height = 600;
  expected.drag_drop_enabled = false;
  expected.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
      "CalculateNativeWinOcclusion --disable-background-timer-throttling "
      "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";
  EXPECT_TRUE(main == expected);
  // Each field checked below really differs from the reader's default.
  EXPECT_NE(main.url, defaults.url);
  EXPECT_NE(main.title, defaults.title);
  EXPECT_NE(main.width, defaults.width);
  EXPECT_NE(main.height, defaults.height);
  EXPECT_NE(main.min_width, defaults.min_width);
  EXPECT_NE(main.min_height, defaults.min_height);
  EXPECT_NE(main.drag_drop_enabled, defaults.drag_drop_enabled);
  EXPECT_NE(main.additional_browser_args, defaults.additional_browser_args);
  EXPECT_FALSE(main.max_width.has_value() || main.max_height.has_value());

  // std::get throws if the url holds a different alternative, which fails the test instead of
  // reading the wrong member.
  const auto& url = std::get<shell::WindowUrl::External>(main.url.value).url;
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host, "app.tarvok.com");
  EXPECT_FALSE(url.port.has_value());
  EXPECT_EQ(url.path, "/");
  EXPECT_FALSE(url.query.has_value() || url.fragment.has_value());

  const std::string& line = *main.additional_browser_args;
  // The exact length pins the whole switch line. Splitting on spaces must then give four switches;
  // the first packs five comma-separated names after its 19-character prefix
  // "--disable-features=".
  EXPECT_EQ(line.size(), 228u);
  const auto switches = split(line, ' ');
  ASSERT_EQ(switches.size(), 4u);
  // rfind with position 0 returns 0 only when the string starts with the prefix.
  EXPECT_EQ(switches[0].rfind("--disable-features=", 0), 0u);
  EXPECT_EQ(split(switches[0].substr(19), ',').size(), 5u);
  EXPECT_EQ(switches[3], "--disable-renderer-backgrounding");
}

TEST_F(AppContextTest, CapabilityFrontEndAndBundleIcons) {
  const auto& config = ctx().config;
  ASSERT_EQ(config.capabilities.size(), 1u);
  EXPECT_EQ(config.capabilities[0].identifier, "default");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(AppContextTest, UpdaterSettings) {
  const auto& plugins = ctx().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  // at throws if the updater entry is missing; the size check above limits the map to that one
  // entry.
  const Json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  std::vector<std::string> keys;
  // Keys are collected in the order items() yields them, so the comparison checks both the key set
  // and that order.
  for (const auto& [key, _] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater.at("windows"), Json({{"installMode", "passive"}}));

  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0].get<std::string>();
  // No '{{' remains in the endpoint, so the text is a complete address that parse_url can take as
  // it stands.
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);
  const auto url = shell::parse_url(endpoint);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "updates.tarvok.com");
  EXPECT_EQ(url->path, "/desktop/latest.json");
  EXPECT_FALSE(url->query.has_value() || url->fragment.has_value());

  // The public key: Base64 of a two-line minisign public-key file.
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 Base64 characters hold at most 152 / 4 * 3 = 114 bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  // The decoded text must split at its newline into exactly two lines; the second is itself Base64
  // and is decoded again to get the raw key bytes.
  const auto lines = split(base64_decode(pubkey), '\n');
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("untrusted comment: ", 0), 0u);
  const std::string key = base64_decode(lines[1]);
  EXPECT_EQ(key.size(), 42u);  // "Ed", key id (8), Ed25519 public key (32)
  EXPECT_EQ(key.substr(0, 2), "Ed");

  // The facility reads them without complaint.
  const auto read = shell::read_updater_settings(plugins);
  // On failure the reader's message is printed with the assertion.
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(read->endpoints.size(), 1u);
  // windows is dereferenced, so the reader must have produced the optional block from the
  // 'windows' object checked above.
  EXPECT_EQ(read->windows->install_mode, shell::WindowsInstallMode::Passive);
}

TEST_F(AppContextTest, AssetsScriptsAndAccess) {
  const auto& c = ctx();
  ASSERT_NE(c.assets, nullptr);
  EXPECT_EQ(c.assets->entries().size(), 1u);

  ASSERT_TRUE(c.page_api_scripts.has_value());
  // The context must carry exactly the shell's own script list, in the same order. Each index
  // below must contain its quoted name, so a reordering fails even if the set of scripts is
  // unchanged.
  const auto expected = shell::page_api_scripts();
  ASSERT_EQ(c.page_api_scripts->size(), 12u);
  EXPECT_EQ(*c.page_api_scripts, expected);
  EXPECT_NE((*c.page_api_scripts)[0].find("\"__KEEL__\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[1].find("\"opener\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[2].find("\"process\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[3].find("\"updater\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[4].find("\"app\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[5].find("\"path\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[6].find("\"window\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[7].find("\"webview\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[8].find("\"event\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[9].find("\"image\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[10].find("\"menu\""), std::string_view::npos);
  EXPECT_NE((*c.page_api_scripts)[11].find("\"tray\""), std::string_view::npos);

  // Pins the resolved access table: own commands are checked, 14 manifests were read and 110
  // command keys carry grants.
  EXPECT_TRUE(c.access.resolved.own_commands_checked);
  EXPECT_EQ(c.access.manifests.size(), 14u);
  EXPECT_EQ(c.access.resolved.allowed.size(), 110u);
}

}  // namespace
