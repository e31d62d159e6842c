// The updater's commands through the whole page-call path of the in-memory backend, against a
// loopback HTTPS server: check, download with its progress pushes, install, and the refusals
// that must leave the installed program as it was.
#include "updater/updater_facility.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <mutex>
#include <string>

#include "app_core.hpp"
#include "headless/headless_backend.hpp"
#include "shell/builder.hpp"
#include "support/https_test_server.hpp"
#include "support/local_context.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_ca.hpp"
#include "unit/updater/signing_key.hpp"
#include "updater/http_client_testing.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;
using testsupport::TestConnection;
using testsupport::TestRequest;

// sodium_base64_encoded_len counts a terminating NUL, and pop_back removes it from the result.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Builds the whole application around the updater plugin, with a loopback HTTPS server giving the
// manifest, the signed artifact and a stalling body. The mutex lets tests change the manifest
// while server threads read it.
class UpdaterFacility : public ::testing::Test {
 protected:
  // Routes are set before start() so that the first check already finds them. The manifest route
  // reads its text and status under mutex_.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ca_ = testsupport::make_throwaway_ca(dir_.path());
    ASSERT_TRUE(ca_.ok);
    server_ = std::make_unique<testsupport::TestServer>(ca_.server_cert, ca_.server_key);
    key_ = testsupport::make_signing_key(dir_.path(), "update");
    ASSERT_FALSE(key_.public_text.empty());
    // A shell-script header followed by 200000 '#' characters makes 200019 bytes.
    artifact_ = "#!/bin/sh\necho new\n" + std::string(200000, '#');
    testsupport::write_file(dir_ / "artifact", artifact_);
    signature_ = key_.sign(dir_ / "artifact");
    ASSERT_FALSE(signature_.empty());
    program_ = dir_ / "tarvok";
    testsupport::write_file(program_, "old program");
    server_->route("/tarvok",
                   [this](const TestRequest&, TestConnection& c) { c.respond(200, artifact_); });
    server_->route("/stall", [](const TestRequest&, TestConnection& c) {
      if (c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")) c.stall();
    });
    server_->route("/latest.json", [this](const TestRequest&, TestConnection& c) {
      std::lock_guard lock(mutex_);
      c.respond(manifest_status_, manifest_);
    });
    // The default manifest offers 0.3.0, newer than the version 0.2.12 that start() gives the
    // application.
    set_manifest("0.3.0");
  }

  // Builds the application with the given endpoints (paths on the server or whole addresses).
  void start(std::vector<std::string> endpoints = {"/latest.json"}) {
    // The version set here is what check compares against and what the User-Agent header carries.
    // local_keys lists the commands the calls below use.
    shell::AppContext ctx = testsupport::local_context(
        {.identifier = "org.keel.updater-test",
         .product_name = "Tarvok",
         .version = "0.2.12",
         .windows = {"main", "second"},
         .local_keys = {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                        "plugin:updater|download_and_install", "plugin:resources|close"}});
    Json urls = Json::array();
    // The same rule as the manifest paths applies: "/" means the test server, and anything else is
    // a whole address.
    for (auto& e : endpoints) urls.push_back(e.starts_with("/") ? server_->url(e) : e);
    // pubkey is given in setting form, the Base64 of the public-key file text.
    ctx.config.plugins["updater"] = {{"endpoints", urls}, {"pubkey", base64(key_.public_text)}};
    shell::UpdaterParts parts;
    // The updater gets its client from this factory, which trusts the throwaway CA, and its
    // installer from the next one, which replaces program_.
    parts.http_client = [ca = ca_.ca_cert] { return shell::make_http_client_trusting(ca); };
    parts.installer = [p = program_](const shell::UpdaterConfig&) {
      return shell::make_executable_replacer(p);
    };
    shell::Builder builder;
    builder.plugin(shell::make_updater_plugin(std::move(parts)));
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    // backend_ keeps a plain pointer because the application takes ownership of the backend
    // itself.
    auto app = builder.build(std::move(ctx), std::move(backend));
    ASSERT_TRUE(app) << app.message();
    app_ = std::move(*app);
    // Pumps the headless backend until the application reports it is ready, so the first call is
    // not made too early.
    ASSERT_TRUE(backend_->run_until([&] { return app_->ready(); }));
  }

  void set_manifest(const std::string& version, const std::string& path = "/tarvok",
                    const std::string& signature = {}, int status = 200) {
    // An empty signature means the fixture's valid one, and a path beginning with "/" becomes an
    // address on the test server.
    Json m = {{"version", version},
              {"notes", "Notes"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", path.starts_with("/") ? server_->url(path) : path},
                  {"signature", signature.empty() ? signature_ : signature}}}}}};
    std::lock_guard lock(mutex_);
    manifest_ = m.dump();
    manifest_status_ = status;
  }
  void set_manifest_text(std::string text, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(text);
    manifest_status_ = status;
  }

  // A call's settled answer: {"ok": bool, "value": ...}.
  Json call(const std::string& command, const Json& args, const char* window = "main") {
    // The counter gives each call a distinct id for the life of the process. The raw call in
    // OneDownloadAtATimeAndClosingCancelsIt uses its own id, 100.
    static int id = 0;
    // The call text is the JSON array [id, command, args].
    const std::string text =
        "[" + std::to_string(++id) + "," + Json(command).dump() + "," + args.dump() + "]";
    auto r = backend_->call(window, text);
    // Pumps the backend for up to 30 seconds. A call that never settles comes back as a failed
    // answer with the text "unsettled" instead of hanging the test.
    if (!backend_->run_until([&] { return r->settled(); }, std::chrono::seconds(30))) {
      return {{"ok", false}, {"value", "unsettled"}};
    }
    // No answer means the backend refused the call itself. The refusal text is returned as a
    // failed answer.
    if (!r->answer) return {{"ok", false}, {"value", "refused: " + *r->refusal}};
    Json reply = Json::parse(*r->answer);
    // The reply is [id, ok, value], and only the last two are kept.
    return {{"ok", reply[1]}, {"value", reply[2]}};
  }
  Json check(const char* window = "main") {
    return call("plugin:updater|check", Json::object(), window);
  }
  // The value part of the pushes on a window's channel.
  std::vector<Json> events(const char* window = "main") {
    std::vector<Json> out;
    // Each push is a JSON array. Element 2 holds the event that the updater sent on the channel.
    for (const auto& p : backend_->window(window)->pushes()) out.push_back(Json::parse(p.text)[2]);
    return out;
  }
  std::string program() const { return testsupport::read_file(program_); }

  testsupport::TempDir dir_{"keel-updater"};
  testsupport::ThrowawayCa ca_;
  std::unique_ptr<testsupport::TestServer> server_;
  testsupport::SigningKey key_;
  std::string artifact_;
  std::string signature_;
  std::string program_;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::Application> app_;
};

TEST_F(UpdaterFacility, ChecksDownloadsWithProgressThenInstalls) {
  // /missing.json answers 404, so the second endpoint gives the manifest, and seen[1] is that
  // request.
  start({"/missing.json", "/latest.json"});  // the first endpoint that answers counts
  Json update = check();
  ASSERT_TRUE(update["ok"]) << update;
  const Json& u = update["value"];
  EXPECT_EQ(u["currentVersion"], "0.2.12");
  EXPECT_EQ(u["version"], "0.3.0");
  EXPECT_EQ(u["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(u["body"], "Notes");
  EXPECT_EQ(u["rawJson"]["platforms"]["linux-x86_64"]["url"], server_->url("/tarvok"));
  const auto seen = server_->requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers.at("accept"), "application/json");
  EXPECT_EQ(seen[1].headers.at("user-agent"), "Tarvok/0.2.12");

  // rid is the handle that check returns. Every later command names the update by it.
  const Json rid = u["rid"];
  // Install is refused until a download for the same rid has been verified.
  EXPECT_EQ(
      call("plugin:updater|install", {{"rid", rid}}),
      Json({{"ok", false}, {"value", "this update has not been downloaded and verified yet"}}));
  // The download answers null. Its progress arrives only as pushes on the main window.
  EXPECT_EQ(call("plugin:updater|download", {{"rid", rid}, {"onEvent", 7}}),
            Json({{"ok", true}, {"value", nullptr}}));
  const auto pushed = events();
  ASSERT_GE(pushed.size(), 3u);
  // The first push is Started with the content length and the last is Finished. Every push in
  // between must be Progress, and their chunk lengths must add up to the artifact size.
  EXPECT_EQ(pushed.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", artifact_.size()}}}}));
  EXPECT_EQ(pushed.back(), Json({{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < pushed.size(); ++i) {
    EXPECT_EQ(pushed[i]["event"], "Progress");
    total += pushed[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, artifact_.size());
  // A download alone leaves the program unchanged. Only the install call writes it.
  EXPECT_EQ(program(), "old program");
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}),
            Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(program(), artifact_);
}

TEST_F(UpdaterFacility, NoUpdateOrAClearError) {
  start();
  struct Case {
    const char* what;
    std::function<void()> serve;
    Json expected;  // null: answered null; a text: the start of the error
  };
  // A pre-release of the current version counts as lower, so it is answered with null like the
  // same or a lower version.
  const Case cases[] = {
      {"same version", [&] { set_manifest("0.2.12"); }, nullptr},
      {"lower version", [&] { set_manifest("v0.2.11"); }, nullptr},
      {"pre-release of the same version", [&] { set_manifest("0.2.12-rc.1"); }, nullptr},
      {"not JSON", [&] { set_manifest_text("<html>"); }, "invalid update manifest: not JSON"},
      {"bad version", [&] { set_manifest("0.3"); }, "invalid update manifest: \"version\""},
      {"missing target",
       [&] { set_manifest_text(R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})"); },
       "invalid update manifest: \"platforms\".\"linux-x86_64\" is missing"},
      {"http artifact", [&] { set_manifest("0.3.0", "http://127.0.0.1:1/t"); },
       "invalid update manifest: \"platforms\".\"linux-x86_64\".\"url\" does not use https"},
      {"404", [&] { set_manifest_text("gone", 404); },
       "the update manifest could not be fetched: " + server_->url("/latest.json") +
           " answered with HTTP status 404"},
      {"500", [&] { set_manifest_text("oops", 500); }, "the update manifest could not be fetched"},
  };
  // All cases share one running application. Each serve() changes what the manifest route returns
  // before the next check.
  for (const Case& c : cases) {
    c.serve();
    Json answer = check();
    if (c.expected.is_null()) {
      EXPECT_EQ(answer, Json({{"ok", true}, {"value", nullptr}})) << c.what;
    } else {
      ASSERT_FALSE(answer["ok"]) << c.what;
      const std::string text = answer["value"];
      EXPECT_EQ(text.rfind(c.expected.get<std::string>(), 0), 0u) << c.what << ": " << text;
    }
  }
  // Neither the null answers nor the errors reach the installer.
  EXPECT_EQ(program(), "old program");
}

TEST_F(UpdaterFacility, RefusedDownloadsInstallNothing) {
  start();
  std::string tampered = artifact_;
  tampered[100] ^= 1;
  server_->route("/tampered",
                 [&](const TestRequest&, TestConnection& c) { c.respond(200, tampered); });
  std::string altered = signature_;
  // 19 is the length of "trusted comment: tc". Only the case of the last letter changes.
  altered.replace(altered.find("trusted comment: tc"), 19, "trusted comment: tC");
  struct Case {
    const char* what;
    std::string path;
    std::string signature;
    std::string error_part;
  };
  // The garbled case is a whole signature text whose second line is not Base64. An empty signature
  // means the valid one.
  const Case cases[] = {
      {"tampered artifact", "/tampered", "", "does not match its signature"},
      {"altered trusted comment", "/tarvok", altered, "trusted comment"},
      {"garbled signature", "/tarvok", "untrusted comment: x\n???\n", "signature is unusable"},
      {"404", "/nothing", "", "HTTP status 404"},
  };
  for (const Case& c : cases) {
    // Each case checks again, which gives a fresh rid for its manifest.
    set_manifest("0.3.0", c.path, c.signature);
    Json update = check();
    ASSERT_TRUE(update["ok"]) << c.what << update;
    Json answer = call("plugin:updater|download_and_install",
                       {{"rid", update["value"]["rid"]}, {"onEvent", 1}});
    ASSERT_FALSE(answer["ok"]) << c.what;
    EXPECT_NE(answer["value"].get<std::string>().find(c.error_part), std::string::npos)
        << c.what << ": " << answer;
    // After a refused download_and_install, install on the same rid is still refused, so a failure
    // leaves nothing verified behind.
    EXPECT_EQ(call("plugin:updater|install", {{"rid", update["value"]["rid"]}})["value"],
              "this update has not been downloaded and verified yet");
    EXPECT_EQ(program(), "old program") << c.what;
  }
}

TEST_F(UpdaterFacility, OneDownloadAtATimeAndClosingCancelsIt) {
  start();
  set_manifest("0.3.0", "/stall");
  Json update = check();
  ASSERT_TRUE(update["ok"]) << update;
  const Json rid = update["value"]["rid"];

  // Another page cannot use the handle.
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}, "second")["value"],
            "resource id " + rid.dump() + " is not a resource of this page");

  // Made as a raw call so the test holds the pending result while it acts on the running download.
  auto running = backend_->call(
      "main", R"([100,"plugin:updater|download",{"rid":)" + rid.dump() + R"(,"onEvent":2}])");
  // The first push is Started, so the download is under way and waiting on the stalled body.
  ASSERT_TRUE(backend_->run_until([&] { return !events().empty(); }));  // Started
  // A second download of the same rid is refused while the first is running.
  EXPECT_EQ(call("plugin:updater|download", {{"rid", rid}, {"onEvent", 3}})["value"],
            "this update is already being downloaded or installed");
  // Closing the resource answers at once, and the running download then ends with its own error.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}),
            Json({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(backend_->run_until([&] { return running->settled(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(running->answer.has_value());
  // The answer is [id, ok, value] with the id 100 of the raw call.
  EXPECT_EQ(*running->answer, R"([100,false,"the update was closed during its download"])");
  EXPECT_EQ(program(), "old program");
}

}  // namespace
