// Addresses reach the desktop's handler as they are (under Wine: winebrowser, then xdg-open,
// which scripts/wine-test replaces by a recorder); nothing but web, mail and phone addresses goes.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "desktop_open.hpp"

namespace {

// The recorder's log, as a path of Wine's Z: drive; empty when the run has no recorder.
std::wstring opened_log() {
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TARVOK_WINE_OPENED_LOG", path, MAX_PATH) == 0) return {};
  std::wstring out = L"Z:";
  for (wchar_t* c = path; *c; ++c) out += *c == L'/' ? L'\\' : *c;
  return out;
}

std::string read_all(const std::wstring& path) {
  std::string text;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

TEST(DesktopOpen, AWebAddressReachesTheHandlerWhole) {
  const std::wstring log = opened_log();
  if (log.empty()) GTEST_SKIP() << "no xdg-open recorder in this run";
  const std::string url = "https://example.com/a?b=1&c=two%20words#frag";
  ASSERT_TRUE(shell::win32::open_with_desktop(url).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = read_all(log);
    if (seen.find(url + "\n") != std::string::npos) break;
    Sleep(50);
  }
  EXPECT_NE(seen.find(url + "\n"), std::string::npos) << seen;
}

TEST(DesktopOpen, RefusesWhatWouldRunAProgramOrOpenAFile) {
  for (const char* url :
       {"C:\\windows\\system32\\notepad.exe", "file:///C:/windows/win.ini", "notepad",
        "javascript:alert(1)", "https:relative", "https://example.com/\nsecond", ""}) {
    EXPECT_FALSE(shell::win32::open_with_desktop(url).ok()) << url;
  }
}

}  // namespace
