// A loopback HTTPS site for the update cycle through the real page: the application's page, the
// update manifest and a signed artifact on one server whose throwaway authority the web view and
// the updater trust through test-only options; and the product built to use it.
#pragma once

#include <sodium.h>

#include <functional>
#include <memory>
#include <string>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "shell/builder.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"
#include "support/https_test_server.hpp"
#include "support/throwaway_ca.hpp"
#include "unit/updater/signing_key.hpp"
#include "updater/http_client_testing.hpp"
#include "updater/updater_facility.hpp"

namespace testsupport {

class UpdateSite {
 public:
  // Serves artifact as version 0.3.0 with the notes given; made in dir, which outlives the site.
  UpdateSite(const std::string& dir, const std::string& artifact, const std::string& notes = {})
      : dir_(dir) {
    // Each step needs the one before it: the authority signs the server certificate, the key signs
    // the artifact, and the server needs that certificate. The first failure sets error_ and
    // returns, leaving server_ null and origin_ empty.
    ca_ = make_throwaway_ca(dir);
    if (!ca_.ok) {
      error_ = "openssl failed";
      return;
    }
    key_ = make_signing_key(dir, "update");
    if (key_.public_text.empty()) {
      error_ = "minisign failed";
      return;
    }
    write_file(dir + "/artifact", artifact);
    const std::string signature = key_.sign(dir + "/artifact");
    if (signature.empty()) {
      error_ = "minisign could not sign";
      return;
    }
    server_ = std::make_unique<TestServer>(ca_.server_cert, ca_.server_key);
    if (!server_->ok()) {
      error_ = "no loopback server";
      return;
    }
    // The origin takes the listening server's own port, so this URL and every URL in the manifest
    // can only be formed after the server stands.
    origin_ = "https://127.0.0.1:" + std::to_string(server_->port());
    server_->route("/app.html", [](const TestRequest&, TestConnection& c) {
      c.respond(200, "<!doctype html><title>app</title><p>app", "Content-Type: text/html\r\n");
    });
    // The single platform entry points back at this server's /tarvok route, and its signature
    // covers exactly the bytes that route serves.
    shell::Json manifest = {
        {"version", "0.3.0"},
        {"platforms",
         {{"linux-x86_64", {{"url", origin_ + "/tarvok"}, {"signature", signature}}}}}};
    if (!notes.empty()) manifest["notes"] = notes;
    // The manifest is serialized once and captured by value, so every request gets the same text.
    server_->route("/latest.json", [text = manifest.dump()](const TestRequest&, TestConnection& c) {
      c.respond(200, text, "Content-Type: application/json\r\n");
    });
    server_->route("/tarvok",
                   [artifact](const TestRequest&, TestConnection& c) { c.respond(200, artifact); });
  }

  const std::string& error() const { return error_; }  // empty when the site stands

  // The product with "main" on this site's page and the updater reading its manifest.
  shell::Result<std::unique_ptr<shell::Application>> build_app(
      const std::string& identifier,
      std::function<std::unique_ptr<shell::UpdateInstaller>()> installer) const {
    // Call only when error() is empty: the window URL and the grants below are derived from
    // origin_.
    shell::AppContext ctx = tarvok::build_app_context(tarvok::make_asset_table());
    ctx.config.identifier = identifier;
    ctx.config.windows.at(0).url =
        shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url(origin_ + "/app.html")}};
    const auto pattern = shell::UrlPattern::parse(origin_);
    if (!pattern) return pattern.error();
    // Every Remote grant in the product's table is repointed at this loopback origin, so the page
    // served here is admitted for the same keys; Local grants are left unchanged.
    for (auto& [command, grants] : ctx.access.resolved.allowed) {
      for (auto& grant : grants) {
        if (grant.page_origin.kind == shell::PageOrigin::Kind::Remote) {
          grant.page_origin.url_pattern = *pattern;
        }
      }
    }
    ctx.config.plugins["updater"]["endpoints"] = shell::Json::array({origin_ + "/latest.json"});
    ctx.config.plugins["updater"]["pubkey"] = base64(key_.public_text);

    shell::UpdaterParts parts;
    // Two parties check this server separately. The updater's client trusts the authority
    // certificate, and the web view below trusts the server certificate for 127.0.0.1.
    parts.http_client = [ca_file = ca_.ca_cert] {
      return shell::make_http_client_trusting(ca_file);
    };
    // The updater configuration is ignored; each call defers to the test's own installer factory.
    parts.installer = [installer = std::move(installer)](const shell::UpdaterConfig&) {
      return installer();
    };
    shell::Builder builder;
    builder.plugin(shell::make_updater_plugin(std::move(parts)));
    shell::ShellOptions options;
    options.ephemeral = true;
    options.hardware_acceleration = false;
    options.trusted_certificates.push_back({ca_.server_cert, "127.0.0.1"});
    builder.options(options);
    return builder.build(std::move(ctx));
  }

 private:
  // sodium_base64_encoded_len counts the terminating NUL, which sodium_bin2base64 writes into the
  // last byte; pop_back drops it.
  static std::string base64(const std::string& text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }

  std::string dir_;
  std::string error_;
  ThrowawayCa ca_;
  SigningKey key_;
  // Null when the constructor stopped before the server step.
  std::unique_ptr<TestServer> server_;
  std::string origin_;
};

}  // namespace testsupport
