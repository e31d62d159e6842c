// The update cycle through the real page API at the application's origin: the page checks,
// downloads and installs with progress events; the executable in an install directory of the
// test's own is replaced, and starting it again runs the new one. The application origin, the
// update endpoint and the artifact are served by one loopback HTTPS server whose throwaway
// authority the web view and the updater trust through test-only options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gtk_backend.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support/update_site.hpp"

// After gtest: Xlib defines macros that gtest also uses.
#include "../x11/xvfb_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;
using testsupport::eval;
using testsupport::run_until;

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

  // The installed program and the update for it.
  ASSERT_EQ(mkdir((dir / "install").c_str(), 0755), 0);
  const std::string program = dir / "install/tarvok";
  testsupport::write_file(program, "#!/bin/sh\necho old\n");
  chmod(program.c_str(), 0755);
  ASSERT_EQ(output_of(program), "old\n");
  const std::string artifact = "#!/bin/sh\necho new\n" + std::string(3'000'000, '#') + "\n";
  const testsupport::UpdateSite site(dir.path(), artifact, "New");
  ASSERT_EQ(site.error(), "");

  auto app = site.build_app("com.tarvok.desktop.e2e-updater",
                            [program] { return shell::make_executable_replacer(program); });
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
