// The update cycle through the real page API at the application's origin: the page checks,
// downloads and installs with progress events; the executable in an install directory of the
// test's own is replaced, and starting it again runs the new one. The application origin, the
// update endpoint and the artifact are served by one loopback HTTPS server whose throwaway
// authority the web view and the updater trust through test-only options.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "gtk_backend.hpp"
#include "shell/builder.hpp"
#include "shell/url.hpp"
#include "shell/url_pattern.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_ca.hpp"
#include "unit/updater/signing_key.hpp"
#include "updater/http_client_testing.hpp"
#include "updater/updater_facility.hpp"

// After gtest: Xlib defines macros that gtest also uses.
#include "../x11/xvfb_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;

bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// Runs an async function body in the page's main world; its result as a string.
std::string eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds timeout) {
  struct Out {
    bool done = false;
    std::string text;
  };
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Out>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* s = jsc_value_to_string(value);
          (*holder)->text = s;
          g_free(s);
          g_object_unref(value);
        } else {
          (*holder)->text = std::string("JS error: ") + error->message;
          g_error_free(error);
        }
        (*holder)->done = true;
        delete holder;
      },
      new std::shared_ptr<Out>(out));
  if (!run_until([&] { return out->done; }, timeout)) return "timeout";
  return out->text;
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string output_of(const std::string& program) {
  std::string out;
  if (FILE* p = popen(("'" + program + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

TEST(UpdaterPage, ChecksDownloadsAndInstallsFromThePage) {
  testsupport::TempDir dir("keel-updater-e2e");
  ASSERT_FALSE(dir.path().empty());
  const auto ca = testsupport::make_throwaway_ca(dir.path());
  ASSERT_TRUE(ca.ok) << "openssl failed";
  const auto key = testsupport::make_signing_key(dir.path(), "update");
  ASSERT_FALSE(key.public_text.empty()) << "minisign failed";

  // The installed program and the update for it.
  ASSERT_EQ(mkdir((dir / "install").c_str(), 0755), 0);
  const std::string program = dir / "install/tarvok";
  testsupport::write_file(program, "#!/bin/sh\necho old\n");
  chmod(program.c_str(), 0755);
  ASSERT_EQ(output_of(program), "old\n");
  const std::string artifact = "#!/bin/sh\necho new\n" + std::string(3'000'000, '#') + "\n";
  testsupport::write_file(dir / "artifact", artifact);
  const std::string signature = key.sign(dir / "artifact");
  ASSERT_FALSE(signature.empty());

  testsupport::TestServer server(ca.server_cert, ca.server_key);
  ASSERT_TRUE(server.ok());
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  server.route("/app.html", [](const testsupport::TestRequest&, testsupport::TestConnection& c) {
    c.respond(200, "<!doctype html><title>app</title><p>app", "Content-Type: text/html\r\n");
  });
  const Json manifest = {
      {"version", "0.3.0"},
      {"notes", "New"},
      {"platforms", {{"linux-x86_64", {{"url", origin + "/tarvok"}, {"signature", signature}}}}}};
  server.route("/latest.json",
               [&](const testsupport::TestRequest&, testsupport::TestConnection& c) {
                 c.respond(200, manifest.dump(), "Content-Type: application/json\r\n");
               });
  server.route("/tarvok", [&](const testsupport::TestRequest&, testsupport::TestConnection& c) {
    c.respond(200, artifact);
  });

  // The product's context, with the application and the update endpoint on the loopback server.
  shell::AppContext ctx = tarvok::build_app_context(tarvok::make_asset_table());
  ctx.config.identifier = "com.tarvok.desktop.e2e-updater";
  ctx.config.windows.at(0).url =
      shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url(origin + "/app.html")}};
  const auto pattern = shell::UrlPattern::parse(origin);
  ASSERT_TRUE(pattern.ok());
  for (auto& [command, grants] : ctx.access.resolved.allowed) {
    for (auto& grant : grants) {
      if (grant.page_origin.kind == shell::PageOrigin::Kind::Remote) {
        grant.page_origin.url_pattern = *pattern;
      }
    }
  }
  ctx.config.plugins["updater"]["endpoints"] = Json::array({origin + "/latest.json"});
  ctx.config.plugins["updater"]["pubkey"] = base64(key.public_text);

  shell::UpdaterParts parts;
  parts.http_client = [ca_file = ca.ca_cert] { return shell::make_http_client_trusting(ca_file); };
  parts.installer = [program] { return shell::make_executable_replacer(program); };
  shell::Builder builder;
  builder.plugin(shell::make_updater_plugin(std::move(parts)));
  shell::ShellOptions options;
  options.ephemeral = true;
  options.hardware_acceleration = false;
  options.trusted_certificates.push_back({ca.server_cert, "127.0.0.1"});
  builder.options(options);
  auto app = builder.build(std::move(ctx));
  ASSERT_TRUE(app) << app.message();
  ASSERT_TRUE(run_until([&] { return (*app)->ready(); }, 30s));
  WebKitWebView* view = shell::gtk::web_view(**app, "main");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(run_until(
      [&] {
        return eval(view, "return String(!!(window.__KEEL__ && window.__KEEL__.updater));", 2s) ==
               "true";
      },
      30s));

  const std::string result = eval(view, R"JS(
const events = [];
try {
  const update = await window.__KEEL__.updater.check();
  if (!update) return JSON.stringify({none: true});
  await update.downloadAndInstall((e) => events.push(e));
  await update.close();
  return JSON.stringify({version: update.version, current: update.currentVersion,
                         body: update.body, events});
} catch (e) {
  return JSON.stringify({error: String(e), events});
})JS",
                                  60s);
  const Json answer = Json::parse(result, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << result;
  ASSERT_FALSE(answer.contains("error")) << result;
  EXPECT_EQ(answer["version"], "0.3.0");
  EXPECT_EQ(answer["current"], "0.2.12");
  EXPECT_EQ(answer["body"], "New");
  const Json& events = answer["events"];
  ASSERT_GE(events.size(), 3u) << result.substr(0, 500);
  EXPECT_EQ(events.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", artifact.size()}}}}));
  EXPECT_EQ(events.back(), Json({{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, artifact.size());

  // Started again, the program is the new one, with its mode kept.
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(output_of(program), "new\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<x11test::XvfbServer> xvfb;
  if (std::getenv("DISPLAY") == nullptr) {
    xvfb = std::make_unique<x11test::XvfbServer>(1280, 800);
    if (!xvfb->running()) {
      std::fprintf(stderr, "%s\n", xvfb->error().c_str());
      return 1;
    }
    setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  }
  testsupport::TempDir runtime("keel-updater-e2e-run");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  if (xvfb) xvfb->stop();
  std::_Exit(status);
}
