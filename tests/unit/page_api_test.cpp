#include "shell/page_api.hpp"

#include "page_relay.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  status = pclose(pipe);
  return out;
}

// Runs a harness of tests/unit/js under Node.js on the given texts, each written to a file.
void expect_harness_passes(const char* harness, const std::vector<std::string_view>& texts) {
  const fs::path dir = fs::temp_directory_path() / ("keel_page_api_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string command = std::string("node " TARVOK_SOURCE_DIR "/tests/unit/js/") + harness;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const fs::path file = dir / ("script" + std::to_string(i) + ".js");
    std::ofstream(file, std::ios::binary) << texts[i];
    command += " '" + file.string() + "'";
  }
  int status = -1;
  const std::string out = run(command + " 2>&1", status);
  fs::remove_all(dir);

  EXPECT_EQ(status, 0) << out;
  // The harness closes with "N passed, 0 failed"; an early exit never prints it.
  EXPECT_NE(out.find(" passed, 0 failed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

// The embedded texts, in the order the shell injects them, run under Node.js in a fake page.
TEST(PageApiScripts, RunInAPageAndSpeakTheChannelProtocol) {
  const auto scripts = shell::page_api_scripts();
  ASSERT_EQ(scripts.size(), 12u);
  expect_harness_passes("page_api_harness.js", scripts);
}

// The relay of every backend, around a transport of the harness, beside the page's core script.
TEST(PageApiScripts, RelayCarriesCallsAndAnswersBetweenTheWorlds) {
  const std::string relay = shell::page_relay_script(
      "function (documentId, deliver, fail) { return __transport(documentId, deliver, fail); }");
  expect_harness_passes("relay_harness.js", {shell::page_api_scripts().front(), relay});
}

}  // namespace
