// The product tarvok.exe under Wine, with the fake web-view runtime beside it in a folder of its
// own: the page channel from the app origin, local pages and other origins, the engine switches,
// the tray menu, second launches, restart, the opener, and a machine without the runtime.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Only a navigation record to exactly this string counts as loaded, and the page channel compares
// call origins with it, so a trailing-slash difference is enough to fail those checks.
constexpr const char* kAppAddress = "https://app.tarvok.com/";
// The environment record's arguments must equal this whole string, so the order and spacing of the
// switches matter as much as the set.
constexpr const char* kSwitches =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,IntensiveWakeUpThrottling,"
    "CalculateNativeWinOcclusion --disable-background-timer-throttling "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// Cuts the running test's own path after its last backslash; with no backslash, npos + 1 wraps to
// 0 and the result is empty.
std::wstring test_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// Reads in 4096-byte blocks until fread returns 0; a file that cannot be opened gives an empty
// string, which callers treat as nothing recorded yet.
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

// Opens in append mode so lines written earlier stay; an open failure writes nothing and reports
// nothing.
void append_file(const std::wstring& path, const std::string& text) {
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Starting or ending a program under Wine takes many times longer on a loaded machine than on an
// idle one: waits for a process are bounded generously, never timed.
constexpr DWORD kProcessLimitMs = 120000;

// Polls every 20 ms; a condition that already holds returns true at once, without sleeping.
template <class Pred>
bool wait_for(Pred done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after a failed check, so the final check can be up to one sleep
    // past the limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

// A folder with the program and the fake runtime, and the program started from it.
class Product : public testing::Test {
 protected:
  // Every test gets a fresh folder under the temp path, so records and command files from earlier
  // tests are never read.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Process id plus tick count keeps folders apart across runs and across tests in the same run.
    folder_ = std::wstring(temp) + L"tarvok-product-" + std::to_wstring(GetCurrentProcessId()) +
              L"-" + std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    const std::wstring built = test_folder();
    // The program is taken from two levels above the test binary's folder; copying it next to the
    // fake loader makes the program load that loader.
    ASSERT_TRUE(CopyFileW((built + L"..\\..\\app\\tarvok.exe").c_str(),
                          (folder_ + L"tarvok.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((built + L"WebView2Loader.dll").c_str(),
                          (folder_ + L"WebView2Loader.dll").c_str(), FALSE));
    // A null environment in CreateProcessW makes each child inherit this variable, so every launch
    // of the test sees the same folder.
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_DIR", folder_.c_str());
    // Each test its own instance: the identifier is the program's, so one runs at a time.
  }
  // Runs for every launch, including ones that already ended, so each handle pair is closed
  // exactly once.
  void TearDown() override {
    for (auto& p : processes_) {
      // A zero-time wait tells whether the process still runs; only those are ended, with exit
      // code 9.
      if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
      WaitForSingleObject(p.hProcess, 10000);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
    // Cleared so a later test in this process does not hand these values to its children, above
    // all the missing-runtime flag.
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_DIR", nullptr);
    SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", nullptr);
  }

  // The log index is the launch count before this one, so the first launch writes output-0.txt,
  // which output(0) reads.
  PROCESS_INFORMATION launch(const std::wstring& args = L"") {
    const std::wstring log = folder_ + L"output-" + std::to_wstring(processes_.size()) + L".txt";
    // The handle must be inheritable and bInheritHandles TRUE below, or the child's standard
    // output and error would not reach the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    // The program path is quoted because the temp folder may contain spaces.
    std::wstring command = L"\"" + folder_ + L"tarvok.exe\"" + (args.empty() ? L"" : L" " + args);
    PROCESS_INFORMATION p{};
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder_.c_str(), &si, &p));
    // The child keeps its own copy of the handle; closing ours here lets the file be read while
    // the child still writes.
    CloseHandle(out);
    processes_.push_back(p);
    return p;
  }
  // Holds only what was written to standard output and error up to the moment of the call.
  std::string output(size_t index) {
    return read_file(folder_ + L"output-" + std::to_wstring(index) + L".txt");
  }

  // Takes only lines ending in a newline, so a line still being written is skipped until it is
  // complete.
  std::vector<Json> records() {
    std::vector<Json> out;
    const std::string text = read_file(folder_ + L"records.jsonl");
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      // Parsing without exceptions gives a discarded value on bad text, which is_object rejects
      // rather than ending the test.
      Json r = Json::parse(text.substr(at, end - at), nullptr, false);
      if (r.is_object()) out.push_back(std::move(r));
    }
    return out;
  }
  // The first record of that kind (and view) after the first `skip` ones.
  std::optional<Json> record(const std::string& kind, size_t skip = 0) {
    for (auto& r : records()) {
      // The comparison uses skip before decrementing it: with skip 2, the first two matches move
      // it to 0 and the third is returned.
      if (r["kind"] == kind && skip-- == 0) return r;
    }
    return std::nullopt;
  }
  size_t count(const std::string& kind) {
    size_t n = 0;
    // The comparison adds 1 for each match and 0 otherwise.
    for (auto& r : records()) n += r["kind"] == kind;
    return n;
  }
  // One compact JSON object per line, appended after the commands sent before.
  void command(const Json& c) { append_file(folder_ + L"commands.jsonl", c.dump() + "\n"); }

  // The main window has loaded the web application.
  void wait_until_loaded() {
    // The limit is 120 000 ms divided by 1000, i.e. 120 s; the first launch's output is printed
    // when it runs out.
    ASSERT_TRUE(wait_for(
        [&] {
          for (auto& r : records()) {
            if (r["kind"] == "navigation" && r["uri"] == kAppAddress &&
                !r["cancelled"].get<bool>()) {
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(kProcessLimitMs / 1000)))
        << output(0);
  }

  // Sends a call as the page's relay would and waits for the text posted back to it.
  std::string call(const std::string& source, const std::string& origin, const std::string& doc,
                   const std::string& call_text) {
    // Posts already recorded are counted first, so record("post", before) is the first post after
    // them, which is taken as the answer to this call.
    const size_t before = count("post");
    // The message text is origin, document and call, one per line, and the reply echoes the
    // document before its own newline.
    command({{"do", "message"},
             {"view", 0},
             {"source", source},
             {"text", origin + "\n" + doc + "\n" + call_text}});
    std::string answer;
    // After 10 s with no post the answer stays empty, which invoke reports as not answered.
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
    // An unset variable gives an empty path, and the tests that need the log skip.
    if (GetEnvironmentVariableW(L"TARVOK_WINE_OPENED_LOG", log, MAX_PATH) == 0) return {};
    // The variable holds a Unix path; Wine's Z: drive maps the Unix root, so /a/b becomes Z:\a\b
    // with each slash turned round.
    std::wstring path = L"Z:";
    for (wchar_t* c = log; *c; ++c) path += *c == L'/' ? L'\\' : *c;
    return path;
  }

  // A shell command called from page_ in the main window: [ok, value].
  std::pair<bool, Json> invoke(const std::string& key, const Json& args = Json::object()) {
    // Every call gets a fresh id, so a reply whose first element differs belongs to some other
    // call.
    const int id = ++calls_;
    // One document: a new one would be a new page, without the resources of the last.
    const std::string doc = "doc";
    const std::string text =
        call(page_, page_.substr(0, page_.find('/', 8)), doc, Json::array({id, key, args}).dump());
    // A reply is doc, newline, then [id, ok, value]; with no newline the text after it is empty
    // and fails to parse.
    const size_t cut = text.find('\n');
    Json reply = Json::parse(cut == std::string::npos ? "" : text.substr(cut + 1), nullptr, false);
    // Any mismatch is recorded as a failure and returned as not ok with a null value, so the test
    // goes on.
    if (text.substr(0, cut) != doc || !reply.is_array() || reply.size() != 3 || reply[0] != id) {
      ADD_FAILURE() << key << " was not answered: " << text;
      return {false, nullptr};
    }
    // The middle element is the success flag and the last is the value or the error text.
    return {reply[1].get<bool>(), reply[2]};
  }
  // For commands that must succeed: a failure is recorded but the error value is still returned
  // for later checks.
  Json value(const std::string& key, const Json& args = Json::object()) {
    auto [ok, answer] = invoke(key, args);
    EXPECT_TRUE(ok) << key << ": " << answer;
    return answer;
  }

  // The program's web-view windows, in no order.
  static std::vector<HWND> program_windows() {
    std::vector<HWND> out;
    // Only top-level windows are listed, and a class name longer than 63 characters would be cut
    // and not match.
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          wchar_t name[64] = {};
          GetClassNameW(hwnd, name, 64);
          if (std::wstring(name) == L"KeelWebViewWindow") {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  static Json rect_json(const RECT& r) {
    // Width and height come from right minus left and bottom minus top, the same shape the window
    // commands answer with.
    return {{"position", {{"x", r.left}, {"y", r.top}}},
            {"size", {{"width", r.right - r.left}, {"height", r.bottom - r.top}}}};
  }

  // Waits up to the default 30 s for the window with the program's title; null means it never
  // appeared.
  HWND main_window() {
    HWND found = nullptr;
    wait_for([&] {
      found = FindWindowW(L"KeelWebViewWindow", L"Tarvok");
      return found != nullptr;
    });
    return found;
  }

  // A new folder per test, set in SetUp.
  std::wstring folder_;
  // Every launch of this test, in order, so the index of a launch is its log's number.
  std::vector<PROCESS_INFORMATION> processes_;
  // The last id handed to invoke.
  int calls_ = 0;
  // Changing it moves later invoke calls to another page and origin.
  std::string page_ = kAppAddress;  // where invoke() calls from
};

TEST_F(Product, TheEngineGetsTheSwitchesAndTheMainWindowTheAppAddress) {
  launch();
  wait_until_loaded();
  // The first environment record is the main window's engine setup.
  auto environment = record("environment");
  ASSERT_TRUE(environment);
  EXPECT_EQ((*environment)["arguments"], kSwitches);
  const std::string data = (*environment)["user_data_folder"];
  // The user data folder must carry the app identifier in its path.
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
  // rfind from position 0 returning 0 means the answer starts with the echoed document, the same
  // id and true.
  EXPECT_EQ(listed.rfind("d1\n[1,true,[", 0), 0u) << listed;

  // Another origin in the same window (the page cannot navigate there: the engine put it there).
  command({{"do", "show"}, {"view", 0}, {"uri", "https://elsewhere.example/"}});
  const std::string refused = call("https://elsewhere.example/", "https://elsewhere.example", "d2",
                                   R"([2,"list_monitors",{}])");
  // The call is refused by name, with the echoed document and id.
  EXPECT_EQ(refused, R"(d2
[2,false,"Command list_monitors not allowed by ACL"])");
}

TEST_F(Product, TheTrayMenuShowsTheWindowAndQuits) {
  const PROCESS_INFORMATION p = launch();
  wait_until_loaded();
  HWND main = main_window();
  ASSERT_NE(main, nullptr);
  // Hidden first, so its reappearance can come only from the menu item.
  ShowWindow(main, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(main));

  // Posts the context-menu request to the tray window, then moves down item times and presses
  // Return, choosing the item-th entry counted from 1.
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
  // Choosing the second item must end the process by itself, with exit code 0.
  ASSERT_EQ(WaitForSingleObject(p.hProcess, kProcessLimitMs), WAIT_OBJECT_0);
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
  // The extra arguments have to be handed over, and the second process must end by itself with
  // code 0.
  const PROCESS_INFORMATION second = launch(L"--some argument");
  ASSERT_EQ(WaitForSingleObject(second.hProcess, kProcessLimitMs), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(second.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // The hand-over shows the first instance's hidden window again.
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(main) != FALSE; }));
  EXPECT_EQ(count("environment"), 1u);  // the second never started an engine
}

TEST_F(Product, RestartStartsANewProcessAndTheOldOneEnds) {
  const PROCESS_INFORMATION first = launch();
  wait_until_loaded();
  // The reply is not awaited further; the first process ending is the check.
  call(kAppAddress, "https://app.tarvok.com", "d1", R"([1,"plugin:process|restart",{}])");
  ASSERT_EQ(WaitForSingleObject(first.hProcess, kProcessLimitMs), WAIT_OBJECT_0);
  // The new process started its own engine: a second environment in the records.
  EXPECT_TRUE(wait_for([&] { return count("environment") == 2; },
                       std::chrono::seconds(kProcessLimitMs / 1000)))
      << output(0);
  // It is the instance now: a later launch hands over to it and ends.
  const PROCESS_INFORMATION later = launch();
  // The restarted process now owns the instance, so this launch hands over and ends.
  ASSERT_EQ(WaitForSingleObject(later.hProcess, kProcessLimitMs), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(later.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // Still two: the later launch started no engine of its own.
  EXPECT_EQ(count("environment"), 2u);
  // The restarted process was not started by launch, so TearDown would not end it; it is found by
  // its window and ended here.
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
  // The tick count makes the address unique to this run, so lines left in the log by earlier runs
  // cannot match.
  const std::string url = "https://www.tarvok.com/help?from=" + std::to_string(GetTickCount());
  EXPECT_EQ(call(kAppAddress, "https://app.tarvok.com", "d1",
                 R"([1,"plugin:opener|open_url",{"url":")" + url + R"("}])"),
            "d1\n[1,true,null]");
  // Searching for the address followed by a newline matches a whole logged line rather than a
  // longer address.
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
    // A navigate command yields a navigation record; a new_window command yields a new_window
    // record.
    const std::string kind = std::string(c.what) == "navigate" ? "navigation" : "new_window";
    // Records of the kind already present are counted, so the next one is the one for this case.
    const size_t before = count(kind);
    command({{"do", c.what}, {"view", 0}, {"uri", c.uri}});
    std::optional<Json> r;
    ASSERT_TRUE(wait_for([&] { return (r = record(kind, before)).has_value(); })) << output(0);
    // The record must be for this case's address, not a leftover one.
    EXPECT_EQ((*r)["uri"], c.uri);
    if (kind == "navigation") {
      // Only the navigation inside the app origin may proceed; the others are cancelled.
      EXPECT_EQ((*r)["cancelled"], !c.proceeds);
    } else {
      EXPECT_EQ((*r)["handled"], true);  // never a window of the engine's own
    }
  }
  // Only cases marked opened must reach the log.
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
  // Counts every place the stamp occurs in the log; only the two opened cases may contain it.
  for (size_t at = opened.find(stamp); at != std::string::npos; at = opened.find(stamp, at + 1)) {
    ++reached;
  }
  // Two is the number of cases marked opened, so any refused address reaching the log raises the
  // count.
  EXPECT_EQ(reached, 2u) << opened;
}

TEST_F(Product, PermissionsAreAskedGrantedOrDeniedByKindAndOrigin) {
  launch();
  wait_until_loaded();
  // COREWEBVIEW2_PERMISSION_STATE: Default leaves the engine's own prompt, which asks the user
  // without blocking the window and remembers the answer per origin.
  constexpr int kDefault = 0;
  // The cases expect Deny for every kind not listed as Default and for any origin other than the
  // app origin and the local page.
  constexpr int kDeny = 2;
  constexpr int kMicrophone = 1, kCamera = 2, kGeolocation = 3, kNotifications = 4, kClipboard = 6;
  const struct {
    int kind;
    const char* uri;
    int state;
  } cases[] = {
      {kCamera, kAppAddress, kDefault},
      {kMicrophone, "https://app.tarvok.com/meeting/42", kDefault},
      {kCamera, "keel://localhost/index.html", kDefault},
      {kGeolocation, kAppAddress, kDeny},
      {kNotifications, kAppAddress, kDeny},
      {kClipboard, "keel://localhost/index.html", kDeny},
      {kCamera, "https://elsewhere.example/", kDeny},
      {kMicrophone, "http://app.tarvok.com/", kDeny},
      {kCamera, "https://app.tarvok.com.elsewhere.example/", kDeny},
  };
  // Each permission request is sent alone and its record awaited before the next, so records and
  // cases stay paired.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.uri);
    const size_t before = count("permission");
    command({{"do", "permission"}, {"view", 0}, {"uri", c.uri}, {"kind", c.kind}});
    std::optional<Json> r;
    ASSERT_TRUE(wait_for([&] { return (r = record("permission", before)).has_value(); }));
    EXPECT_EQ((*r)["state"], c.state);
  }
  // Screen capture there goes on to the engine's picker; from anywhere else it stops.
  const struct {
    const char* uri;
    bool cancelled;
  } captures[] = {
      {kAppAddress, false},
      {"keel://localhost/index.html", false},
      {"https://elsewhere.example/", true},
      {"", true},
  };
  // An empty address is expected to be cancelled, like a foreign origin.
  for (const auto& c : captures) {
    SCOPED_TRACE(c.uri);
    const size_t before = count("screen_capture");
    command({{"do", "screen_capture"}, {"view", 0}, {"uri", c.uri}});
    std::optional<Json> r;
    ASSERT_TRUE(wait_for([&] { return (r = record("screen_capture", before)).has_value(); }));
    EXPECT_EQ((*r)["cancelled"], c.cancelled);
  }
}

TEST_F(Product, MonitorsThePointerDirectoriesAndImagesAreTheSystems) {
  launch();
  wait_until_loaded();
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // The primary monitor is the one containing the point 0,0.
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info));
  char name[64] = {};
  // The device name is converted to UTF-8 into 64 bytes, the form compared with the answer's name.
  WideCharToMultiByte(CP_UTF8, 0, info.szDevice, -1, name, sizeof name, nullptr, nullptr);
  Json monitor = rect_json(info.rcMonitor);
  monitor["name"] = name;
  monitor["workArea"] = rect_json(info.rcWork);
  // The expected answer is built from Windows' own view, with the scale factor fixed at 1.0.
  monitor["scaleFactor"] = 1.0;  // Wine runs at 96 DPI
  // Exactly one monitor is expected.
  EXPECT_EQ(value("plugin:window|available_monitors"), Json::array({monitor}));
  EXPECT_EQ(value("plugin:window|primary_monitor"), monitor);
  EXPECT_EQ(value("plugin:window|current_monitor"), monitor);
  EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 10}, {"y", 10}}), monitor);
  // A point left of the primary monitor lies on no monitor, so null comes back.
  EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", -10}, {"y", 10}}), nullptr);

  // The pointer is moved first, so the answer must reflect this position.
  ASSERT_TRUE(SetCursorPos(123, 45));
  EXPECT_EQ(value("plugin:window|cursor_position"), Json({{"x", 123}, {"y", 45}}));

  // Returns the folder as UTF-8, or empty on failure; CoTaskMemFree accepts the null left by a
  // failed call.
  auto folder = [](REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
      char text[MAX_PATH * 3] = {};
      WideCharToMultiByte(CP_UTF8, 0, path, -1, text, sizeof text, nullptr, nullptr);
      out = text;
    }
    CoTaskMemFree(path);
    return out;
  };
  const std::string local = folder(FOLDERID_LocalAppData);
  // The log folder is built on this one, so an empty value would make that case meaningless.
  ASSERT_FALSE(local.empty());
  const struct {
    const char* directory;
    std::string want;
  } dirs[] = {
      {"download", folder(FOLDERID_Downloads)},
      {"home", folder(FOLDERID_Profile)},
      {"appConfig", folder(FOLDERID_RoamingAppData) + "\\com.tarvok.desktop"},
      {"appLog", local + "\\com.tarvok.desktop\\logs"},
  };
  for (const auto& d : dirs) {
    SCOPED_TRACE(d.directory);
    EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", d.directory}}), d.want);
  }
  // A directory the system does not define is refused with a message, not answered with an empty
  // path.
  auto [ok, refusal] = invoke("plugin:path|resolve_directory", {{"directory", "runtime"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(refusal, "the runtime directory is not defined on this system");

  // Images are decoded by the system, also from a file whose name is not in the code page (the
  // local pages only may name files).
  const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
      0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xf0, 0x9f, 0xa1, 0xe1, 0xbf, 0x03, 0x00, 0x10, 0xba, 0x03, 0xbe, 0x47, 0x96,
      0x20, 0xa0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // A file name outside ASCII, so the path must travel through the page as UTF-8 and be opened as
  // wide characters.
  const std::wstring file = folder_ + L"\x56fe\x7247-\x0436.png";
  append_file(file, std::string(reinterpret_cast<const char*>(png), sizeof png));
  char path[MAX_PATH * 3] = {};
  // The buffer is three times MAX_PATH, room for a path whose characters each need up to three
  // UTF-8 bytes.
  WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, path, sizeof path, nullptr, nullptr);
  // Only local pages may name files, so later calls come from the local page and its origin.
  page_ = "keel://localhost/index.html";
  // The view is moved to that page first, so the calls really come from there.
  command({{"do", "show"}, {"view", 0}, {"uri", page_}});
  // The answer is a resource id used by the following calls.
  const Json rid = value("plugin:image|from_path", {{"path", path}});
  ASSERT_TRUE(rid.is_number()) << rid;
  EXPECT_EQ(value("plugin:image|size", {{"rid", rid}}), Json({{"width", 2}, {"height", 1}}));
  // Eight values for the expected 2 by 1 image: four channels for each of two pixels.
  EXPECT_EQ(value("plugin:image|rgba", {{"rid", rid}}),
            Json::array({255, 0, 0, 255, 0, 128, 255, 64}));
  // Three arbitrary bytes must be refused as undecodable.
  auto [read, error] = invoke("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}});
  EXPECT_FALSE(read);
  EXPECT_NE(error.dump().find("not an image that can be read"), std::string::npos) << error;
}

TEST_F(Product, TheWindowsStateIsWhatWindowsSeesAndMaximizeChangesIt) {
  launch();
  wait_until_loaded();
  HWND main = main_window();
  ASSERT_NE(main, nullptr);
  // Built from Windows' own calls: the inner position is the client origin in screen coordinates,
  // its size the client rectangle.
  auto geometry = [&] {
    RECT outer{};
    RECT client{};
    GetWindowRect(main, &outer);
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    return Json{
        {"outer", rect_json(outer)},
        {"inner",
         {{"position", {{"x", origin.x}, {"y", origin.y}}}, {"size", rect_json(client)["size"]}}}};
  };
  // The same shape built from the program's answers, so the two can be compared whole.
  auto answered = [&] {
    return Json{{"outer",
                 {{"position", value("plugin:window|outer_position")},
                  {"size", value("plugin:window|outer_size")}}},
                {"inner",
                 {{"position", value("plugin:window|inner_position")},
                  {"size", value("plugin:window|inner_size")}}}};
  };
  EXPECT_EQ(value("plugin:window|title"), "Tarvok");
  EXPECT_EQ(value("plugin:window|scale_factor"), 1.0);
  EXPECT_EQ(value("plugin:window|is_maximized"), false);
  EXPECT_EQ(value("plugin:window|is_resizable"), true);
  EXPECT_EQ(value("plugin:window|is_decorated"), true);
  const Json before = geometry();
  // Before any change, the program's answers must match what Windows reports.
  EXPECT_EQ(answered(), before);

  EXPECT_EQ(value("plugin:window|internal_toggle_maximize"), nullptr);
  EXPECT_TRUE(IsZoomed(main));
  EXPECT_EQ(value("plugin:window|is_maximized"), true);
  const Json maximized = geometry();
  // Maximizing must really move or resize the window, not just answer differently.
  EXPECT_NE(maximized, before);
  EXPECT_EQ(answered(), maximized);
  // The web view follows the client area.
  EXPECT_EQ(value("plugin:webview|webview_size"), maximized["inner"]["size"]);

  EXPECT_EQ(value("plugin:window|internal_toggle_maximize"), nullptr);
  EXPECT_FALSE(IsZoomed(main));
  // A second toggle restores the exact geometry from before.
  EXPECT_EQ(geometry(), before);

  // Hide and show are checked against Windows' visibility and against the program's own answer.
  EXPECT_EQ(value("plugin:window|hide"), nullptr);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_EQ(value("plugin:window|is_visible"), false);
  EXPECT_EQ(value("plugin:window|show"), nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
}

TEST_F(Product, ThePageOpensAndClosesAMeetingWindowAndBadOnesAreRefused) {
  launch();
  wait_until_loaded();
  // Only the main window before any creation.
  ASSERT_EQ(program_windows().size(), 1u);
  const struct {
    Json args;
    const char* error;
  } refused[] = {
      {{{"label", "other"}}, "label"},
      {{{"label", "meeting-"}}, "label"},
      {{{"label", "meeting-a b"}}, "label"},
      {{{"label", "main"}}, "label"},
      {{{"label", "meeting-y"}, {"url", "https://elsewhere.example/"}}, "application's own origin"},
      {{{"label", "meeting-y"}, {"options", "wide"}}, "options"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.args.dump());
    auto [ok, error] = invoke("plugin:webview|create_webview_window", r.args);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error.is_string()) << error;
    EXPECT_NE(error.get<std::string>().find(r.error), std::string::npos) << error;
  }
  // Refused requests create no window and no controller.
  EXPECT_EQ(program_windows().size(), 1u);
  EXPECT_EQ(count("controller"), 1u);

  EXPECT_EQ(value("plugin:webview|create_webview_window",
                  {{"label", "meeting-x"},
                   {"url", "https://app.tarvok.com/meeting/7"},
                   {"options", {{"title", "Meeting"}, {"width", 640}, {"height", 480}}}}),
            nullptr);
  std::vector<HWND> windows;
  // Creation is asynchronous; the new window is awaited before it is looked up by title.
  ASSERT_TRUE(wait_for([&] { return (windows = program_windows()).size() == 2; }));
  HWND meeting = FindWindowW(L"KeelWebViewWindow", L"Meeting");
  ASSERT_NE(meeting, nullptr);
  // The first navigate record for view 1 must be the requested address.
  EXPECT_TRUE(wait_for([&] {
    for (auto& r : records()) {
      if (r["kind"] == "navigate" && r["view"] == 1)
        return r["uri"] == "https://app.tarvok.com/meeting/7";
    }
    return false;
  }));
  EXPECT_EQ(value("plugin:window|get_all_windows"), Json::array({"main", "meeting-x"}));
  RECT client{};
  GetClientRect(meeting, &client);
  EXPECT_EQ(value("plugin:window|inner_size", {{"label", "meeting-x"}}),
            Json({{"width", 640}, {"height", 480}}));
  // The client area must match the requested width and height exactly.
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  EXPECT_EQ(value("plugin:window|title", {{"label", "meeting-x"}}), "Meeting");
  // Only the label is given; a label already open is refused.
  auto [again, taken] = invoke("plugin:webview|create_webview_window", {{"label", "meeting-x"}});
  EXPECT_FALSE(again);
  EXPECT_EQ(taken, "a window with the label meeting-x is open");

  EXPECT_EQ(value("plugin:webview|webview_close", {{"label", "meeting-x"}}), nullptr);
  // Closing is also asynchronous, so the count is awaited.
  EXPECT_TRUE(wait_for([&] { return program_windows().size() == 1; }));
  EXPECT_FALSE(IsWindow(meeting));
  EXPECT_EQ(value("plugin:window|get_all_windows"), Json::array({"main"}));
  // Commands naming the closed label are refused afterwards.
  auto [gone, error] = invoke("plugin:window|title", {{"label", "meeting-x"}});
  EXPECT_FALSE(gone);
  EXPECT_EQ(error, "no window with the label meeting-x");
}

TEST_F(Product, WithoutTheRuntimeItSaysSoAndEnds) {
  // Set before launch so the child inherits it; TearDown clears it again.
  SetEnvironmentVariableW(L"TARVOK_FAKE_WEBVIEW_MISSING", L"1");
  const PROCESS_INFORMATION p = launch();
  ASSERT_EQ(WaitForSingleObject(p.hProcess, kProcessLimitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(p.hProcess, &code);
  // Any nonzero code counts, and the output must name the missing runtime.
  EXPECT_NE(code, 0u);
  EXPECT_NE(output(0).find("WebView2 runtime missing"), std::string::npos) << output(0);
}

}  // namespace
