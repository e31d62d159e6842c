// The product tarvok.exe under Wine, with the fake web-view runtime beside it in a folder of its
// own: the page channel from the app origin, local pages and other origins, the engine switches,
// the tray menu, second launches, restart, the opener, and a machine without the runtime.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

constexpr const char* kAppAddress = "https://app.tarvok.com/";
constexpr const char* kSwitches =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
    "CalculateNativeWinOcclusion --disable-background-timer-throttling "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

std::wstring test_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::string read_file(const std::wstring& path) {
  std::string text;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
  }
  return text;
}

void append_file(const std::wstring& path, const std::string& text) {
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

template <class Pred>
bool wait_for(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

// A folder with the program and the fake runtime, and the program started from it.
class Product : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"tarvok-product-" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    const std::wstring built = test_folder();
    ASSERT_TRUE(CopyFileW((built + L"..\\..\\app\\tarvok.exe").c_str(),
                          (folder_ + L"tarvok.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((built + L"WebView2Loader.dll").c_str(),
                          (folder_ + L"WebView2Loader.dll").c_str(), FALSE));
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_DIR", folder_.c_str());
    // Each test its own instance: the identifier is the program's, so one runs at a time.
  }
  void TearDown() override {
    for (auto& p : processes_) {
      if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
      WaitForSingleObject(p.hProcess, 10000);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_DIR", nullptr);
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", nullptr);
  }

  PROCESS_INFORMATION launch(const std::wstring& args = L"") {
    const std::wstring log = folder_ + L"output-" + std::to_wstring(processes_.size()) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring command = L"\"" + folder_ + L"tarvok.exe\"" + (args.empty() ? L"" : L" " + args);
    PROCESS_INFORMATION p{};
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder_.c_str(), &si, &p));
    CloseHandle(out);
    processes_.push_back(p);
    return p;
  }
  std::string output(size_t index) {
    return read_file(folder_ + L"output-" + std::to_wstring(index) + L".txt");
  }

  std::vector<Json> records() {
    std::vector<Json> out;
    const std::string text = read_file(folder_ + L"records.jsonl");
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      Json r = Json::parse(text.substr(at, end - at), nullptr, false);
      if (r.is_object()) out.push_back(std::move(r));
    }
    return out;
  }
  // The first record of that kind (and view) after the first `skip` ones.
  std::optional<Json> record(const std::string& kind, size_t skip = 0) {
    for (auto& r : records()) {
      if (r["kind"] == kind && skip-- == 0) return r;
    }
    return std::nullopt;
  }
  size_t count(const std::string& kind) {
    size_t n = 0;
    for (auto& r : records()) n += r["kind"] == kind;
    return n;
  }
  void command(const Json& c) { append_file(folder_ + L"commands.jsonl", c.dump() + "\n"); }

  // The main window has loaded the web application.
  void wait_until_loaded() {
    ASSERT_TRUE(wait_for([&] {
      for (auto& r : records()) {
        if (r["kind"] == "navigation" && r["uri"] == kAppAddress && !r["cancelled"].get<bool>()) {
          return true;
        }
      }
      return false;
    })) << output(0);
  }

  // Sends a call as the page's relay would and waits for the text posted back to it.
  std::string call(const std::string& source, const std::string& origin, const std::string& doc,
                   const std::string& call_text) {
    const size_t before = count("post");
    command({{"do", "message"},
             {"view", 0},
             {"source", source},
             {"text", origin + "\n" + doc + "\n" + call_text}});
    std::string answer;
    wait_for(
        [&] {
          auto r = record("post", before);
          if (r) answer = (*r)["text"];
          return r.has_value();
        },
        std::chrono::seconds(10));
    return answer;
  }

  // Where the fake xdg-open writes each address it is given, one a line ("" when there is none).
  static std::wstring opened_log_path() {
    wchar_t log[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TARVOK_WINE_OPENED_LOG", log, MAX_PATH) == 0) return {};
    std::wstring path = L"Z:";
    for (wchar_t* c = log; *c; ++c) path += *c == L'/' ? L'\\' : *c;
    return path;
  }

  HWND main_window() {
    HWND found = nullptr;
    wait_for([&] {
      found = FindWindowW(L"KeelWebViewWindow", L"Tarvok");
      return found != nullptr;
    });
    return found;
  }

  std::wstring folder_;
  std::vector<PROCESS_INFORMATION> processes_;
};

TEST_F(Product, TheEngineGetsTheSwitchesAndTheMainWindowTheAppAddress) {
  launch();
  wait_until_loaded();
  auto environment = record("environment");
  ASSERT_TRUE(environment);
  EXPECT_EQ((*environment)["arguments"], kSwitches);
  const std::string data = (*environment)["user_data_folder"];
  EXPECT_NE(data.find("com.tarvok.desktop"), std::string::npos) << data;
  auto controller = record("controller");
  ASSERT_TRUE(controller);
  EXPECT_EQ((*controller)["window_title"], "Tarvok");
  EXPECT_EQ((*record("navigate"))["uri"], kAppAddress);
}

TEST_F(Product, CommandsAreAnsweredFromTheAppOriginAndRefusedElsewhere) {
  launch();
  wait_until_loaded();
  const std::string listed =
      call(kAppAddress, "https://app.tarvok.com", "d1", R"([1,"list_monitors",{}])");
  EXPECT_EQ(listed.rfind("d1\n[1,true,[", 0), 0u) << listed;

  // Another origin in the same window (the page cannot navigate there: the engine put it there).
  command({{"do", "show"}, {"view", 0}, {"uri", "https://elsewhere.example/"}});
  const std::string refused = call("https://elsewhere.example/", "https://elsewhere.example", "d2",
                                   R"([2,"list_monitors",{}])");
  EXPECT_EQ(refused, R"(d2
[2,false,"Command list_monitors not allowed by ACL"])");
}

TEST_F(Product, TheTrayMenuShowsTheWindowAndQuits) {
  const PROCESS_INFORMATION p = launch();
  wait_until_loaded();
  HWND main = main_window();
  ASSERT_NE(main, nullptr);
  ShowWindow(main, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(main));

  auto choose = [&](int item) {
    HWND tray = nullptr;
    ASSERT_TRUE(
        wait_for([&] { return (tray = FindWindowW(L"KeelNotifyIcon", nullptr)) != nullptr; }));
    PostMessageW(tray, WM_APP + 0x31, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 1));
    HWND menu = nullptr;
    ASSERT_TRUE(wait_for([&] {
      menu = FindWindowW(L"#32768", nullptr);
      return menu != nullptr && IsWindowVisible(menu);
    }));
    for (int i = 0; i < item; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  };
  choose(1);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(main) != FALSE; }));
  choose(2);
  ASSERT_EQ(WaitForSingleObject(p.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(p.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(Product, ASecondLaunchEndsAndBringsTheFirstForward) {
  launch();
  wait_until_loaded();
  HWND main = main_window();
  ASSERT_NE(main, nullptr);
  ShowWindow(main, SW_HIDE);
  const PROCESS_INFORMATION second = launch(L"--some argument");
  ASSERT_EQ(WaitForSingleObject(second.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(second.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(count("environment"), 1u);  // the second never started an engine
}

TEST_F(Product, RestartStartsANewProcessAndTheOldOneEnds) {
  const PROCESS_INFORMATION first = launch();
  wait_until_loaded();
  call(kAppAddress, "https://app.tarvok.com", "d1", R"([1,"plugin:process|restart",{}])");
  ASSERT_EQ(WaitForSingleObject(first.hProcess, 30000), WAIT_OBJECT_0);
  // The new process started its own engine: a second environment in the records.
  EXPECT_TRUE(wait_for([&] { return count("environment") == 2; })) << output(0);
  // It is the instance now: a later launch hands over to it and ends.
  const PROCESS_INFORMATION later = launch();
  ASSERT_EQ(WaitForSingleObject(later.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(later.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(count("environment"), 2u);
  HWND main = main_window();
  if (main != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    HANDLE restarted = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (restarted != nullptr) {
      TerminateProcess(restarted, 9);
      WaitForSingleObject(restarted, 10000);
      CloseHandle(restarted);
    }
  }
}

TEST_F(Product, TheOpenerHandsAnAddressToTheDesktop) {
  const std::wstring path = opened_log_path();
  if (path.empty()) GTEST_SKIP() << "no xdg-open recorder in this run";
  launch();
  wait_until_loaded();
  const std::string url = "https://www.tarvok.com/help?from=" + std::to_string(GetTickCount());
  EXPECT_EQ(call(kAppAddress, "https://app.tarvok.com", "d1",
                 R"([1,"plugin:opener|open_url",{"url":")" + url + R"("}])"),
            "d1\n[1,true,null]");
  EXPECT_TRUE(wait_for([&] { return read_file(path).find(url + "\n") != std::string::npos; }))
      << read_file(path);
}

TEST_F(Product, NavigationAwayGoesToTheDesktopAndTheWindowStays) {
  const std::wstring opened_log = opened_log_path();
  if (opened_log.empty()) GTEST_SKIP() << "no xdg-open recorder in this run";
  launch();
  wait_until_loaded();
  const std::string stamp = std::to_string(GetTickCount());
  struct Case {
    const char* what;
    std::string uri;
    bool proceeds;
    bool opened;
  };
  // The refused ones first: when the last one opened has arrived, they would have too.
  const Case cases[] = {
      {"navigate", "javascript:alert(" + stamp + ")", false, false},
      {"navigate", "file:///C:/windows/win.ini?" + stamp, false, false},
      {"new_window", "file:///C:/windows/system.ini?" + stamp, false, false},
      {"navigate", "https://app.tarvok.com/meetings?" + stamp, true, false},
      {"new_window", "https://www.tarvok.com/new?" + stamp, false, true},
      {"navigate", "https://elsewhere.example/page?" + stamp, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::string kind = std::string(c.what) == "navigate" ? "navigation" : "new_window";
    const size_t before = count(kind);
    command({{"do", c.what}, {"view", 0}, {"uri", c.uri}});
    std::optional<Json> r;
    ASSERT_TRUE(wait_for([&] { return (r = record(kind, before)).has_value(); })) << output(0);
    EXPECT_EQ((*r)["uri"], c.uri);
    if (kind == "navigation") {
      EXPECT_EQ((*r)["cancelled"], !c.proceeds);
    } else {
      EXPECT_EQ((*r)["handled"], true);  // never a window of the engine's own
    }
  }
  for (const Case& c : cases) {
    if (!c.opened) continue;
    EXPECT_TRUE(wait_for([&] {
      return read_file(opened_log).find(c.uri + "\n") != std::string::npos;
    })) << c.uri
        << "\n"
        << read_file(opened_log);
  }
  // Nothing else of this run reached the desktop.
  const std::string opened = read_file(opened_log);
  size_t reached = 0;
  for (size_t at = opened.find(stamp); at != std::string::npos; at = opened.find(stamp, at + 1)) {
    ++reached;
  }
  EXPECT_EQ(reached, 2u) << opened;
}

TEST_F(Product, EveryPermissionAskIsAnsweredAndTheCameraDenialIsExplained) {
  launch();
  wait_until_loaded();
  constexpr int kDeny = 2;
  const struct {
    int kind;
    const char* uri;
  } cases[] = {
      {2, kAppAddress},                   // camera, asked of the user: no prompt here yet
      {1, kAppAddress},                   // microphone, likewise
      {3, kAppAddress},                   // geolocation
      {4, kAppAddress},                   // notifications
      {2, "https://elsewhere.example/"},  // camera for a page that is not the app's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.uri);
    const size_t before = count("permission");
    command({{"do", "permission"}, {"view", 0}, {"uri", c.uri}, {"kind", c.kind}});
    std::optional<Json> r;
    ASSERT_TRUE(wait_for([&] { return (r = record("permission", before)).has_value(); }));
    EXPECT_EQ((*r)["state"], kDeny);
  }
  const std::string log = output(0);
  EXPECT_NE(log.find("https://app.tarvok.com asked for the camera: denied"), std::string::npos)
      << log;
  EXPECT_NE(log.find("https://app.tarvok.com asked for the microphone: denied"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("elsewhere.example asked"), std::string::npos) << log;
}

TEST_F(Product, WithoutTheRuntimeItSaysSoAndEnds) {
  SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", L"1");
  const PROCESS_INFORMATION p = launch();
  ASSERT_EQ(WaitForSingleObject(p.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(p.hProcess, &code);
  EXPECT_NE(code, 0u);
  EXPECT_NE(output(0).find("WebView2 runtime missing"), std::string::npos) << output(0);
}

}  // namespace
