// The window and its web view against the fake engine in this process: size limits, the scripts
// and settings a page gets, which messages reach the program, navigations, new windows, local
// pages and a failed page process.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "environment_options.hpp"
#include "fake_webview_runtime.hpp"
#include "pump.hpp"
#include "webview_loader.hpp"
#include "webview_window.hpp"

namespace {

using fake_webview::Json;
using shell::win32::ComPtr;
using shell::win32::WebViewWindow;

class WebViewWindowTest : public testing::Test {
 protected:
  // Each test gets a new environment from the fake, pumping messages until the completion handler
  // has stored it. The records are cleared afterwards, so only the window's records remain.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto loader = shell::win32::webview_loader_from(fake_webview::create_environment,
                                                    fake_webview::browser_version);
    auto done =
        shell::win32::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this](HRESULT, ICoreWebView2Environment* env) {
              environment_ = env;
              return S_OK;
            });
    ASSERT_EQ(loader->create_environment(nullptr, nullptr, done.Get()), S_OK);
    ASSERT_TRUE(wine_test::pump_until([this] { return environment_ != nullptr; }));
    fake_webview::clear_records();
  }
  // The window is released before the environment, and both before COM is uninitialized.
  void TearDown() override {
    window_.reset();
    environment_.Reset();
    CoUninitialize();
  }

  void open(shell::WindowDefinition definition, bool wait = true) {
    shell::win32::WebViewEvents events;
    events.on_message = [this](const std::string& address, std::string_view text) {
      messages_.push_back(address + " " + std::string(text));
    };
    events.on_page_gone = [this] { ++pages_gone_; };
    events.on_load_failed = [this](const std::string& uri, shell::LoadFailure failure) {
      failures_.push_back({uri, failure});
    };
    events.on_page_shown = [this](const std::string& uri) { shown_.push_back(uri); };
    events.on_retry = [this] { ++retries_; };
    // Set only when report_process_end_ was true before open. Otherwise the callback stays empty,
    // and a failed page process leads to a reload instead.
    if (report_process_end_) events.on_process_ended = [this] { ++processes_ended_; };
    events.allow_navigation = [](const std::string& uri) {
      return uri.rfind("https://app.example/", 0) == 0 || uri.rfind("keel:", 0) == 0;
    };
    events.on_new_window = [this](const std::string& uri) { new_windows_.push_back(uri); };
    events.serve_local = [](const std::string& uri) {
      shell::win32::LocalResponse r;
      if (uri == "keel://localhost/index.html") {
        r = {200, "OK", "text/html", "<p>local</p>"};
      }
      return r;
    };
    auto window = WebViewWindow::create(environment_.Get(), definition, {"window.s = 1;"}, "keel",
                                        std::move(events));
    ASSERT_TRUE(window.ok()) << window.message();
    window_ = std::move(*window);
    // Views are numbered in creation order, so the newest view is view_count - 1. of_kind and
    // command use this index to address this window's view.
    view_ = static_cast<int>(fake_webview::view_count()) - 1;
    // wait = false lets a test act before the view exists.
    if (wait) {
      ASSERT_TRUE(wine_test::pump_until([this] { return window_->ready(); }));
    }
  }

  void load(const std::string& address) {
    window_->navigate(address);
    // Waits until the window reports the requested address as its own.
    ASSERT_TRUE(wine_test::pump_until([&] { return window_->address() == address; }));
  }

  // The fake's records of the given kind that belong to this window's view. A record without a
  // "view" field defaults to -1.
  std::vector<Json> of_kind(const std::string& kind) {
    std::vector<Json> out;
    for (auto& r : fake_webview::records()) {
      if (r["kind"] == kind && r.value("view", -1) == view_) out.push_back(r);
    }
    return out;
  }

  // Stamps the command with this view's index and asserts that the fake accepted it.
  void command(Json c) {
    c["view"] = view_;
    ASSERT_TRUE(fake_webview::command(c)) << c.dump();
  }

  // A 1280 x 800 client area with a 900 x 600 minimum and no maximum.
  static shell::WindowDefinition main_window() {
    shell::WindowDefinition d;
    d.title = "Tarvok";
    d.width = 1280;
    d.height = 800;
    d.min_width = 900;
    d.min_height = 600;
    return d;
  }

  ComPtr<ICoreWebView2Environment> environment_;
  std::unique_ptr<WebViewWindow> window_;
  int view_ = -1;
  std::vector<std::string> messages_;
  std::vector<std::string> new_windows_;
  int pages_gone_ = 0;
  std::vector<std::pair<std::string, shell::LoadFailure>> failures_;
  std::vector<std::string> shown_;
  int retries_ = 0;
  // Must be set before open, which reads it once.
  bool report_process_end_ = false;
  int processes_ended_ = 0;

  // Starts a load (or runs start) and waits until the window has seen it complete.
  void complete(const std::function<void()>& start) {
    // Counts completions before start, so the wait ends on a new completion rather than an earlier
    // one.
    const size_t before = of_kind("completed").size();
    start();
    ASSERT_TRUE(wine_test::pump_until([&] { return of_kind("completed").size() > before; }));
  }
};

TEST_F(WebViewWindowTest, ClientSizeAndTheMinimumButNoMaximum) {
  open(main_window());
  RECT client{};
  GetClientRect(window_->hwnd(), &client);
  EXPECT_EQ(client.right - client.left, 1280);
  EXPECT_EQ(client.bottom - client.top, 800);
  const auto bounds = of_kind("bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["width"], 1280);
  EXPECT_EQ(bounds.back()["height"], 800);

  // Shrinking stops at 900 x 600 of client area; growing has no limit of the window's own.
  SetWindowPos(window_->hwnd(), nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);
  GetClientRect(window_->hwnd(), &client);
  // Asking for a 300 x 200 outer size leaves the client at 900 x 600, so the minimum applies to
  // the client area.
  EXPECT_EQ(client.right - client.left, 900);
  EXPECT_EQ(client.bottom - client.top, 600);
  MINMAXINFO info{};
  // A sentinel maximum that the window must leave untouched.
  info.ptMaxTrackSize = {123456, 123456};
  SendMessageW(window_->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 123456);
  EXPECT_EQ(info.ptMaxTrackSize.y, 123456);

  wchar_t title[64] = {};
  GetWindowTextW(window_->hwnd(), title, 64);
  EXPECT_STREQ(title, L"Tarvok");
}

TEST_F(WebViewWindowTest, ScriptsActInTheTopFrameOnlyAndHostObjectsAreOff) {
  open(main_window());
  const auto scripts = of_kind("script");
  ASSERT_EQ(scripts.size(), 1u);
  // The start script is wrapped so it runs only in the top frame and not on about:blank; the exact
  // wrapping is checked next.
  EXPECT_EQ(scripts[0]["text"], shell::win32::top_frame_only("window.s = 1;"));
  EXPECT_EQ(shell::win32::top_frame_only("x"),
            "if (window === window.top && location.href !== \"about:blank\") {\nx\n}\n");
  bool web_messages = false;
  bool host_objects = true;
  for (auto& s : of_kind("setting")) {
    // The last record for each name wins. The defaults are the opposite of the expected values, so
    // a missing record fails.
    if (s["name"] == "IsWebMessageEnabled") web_messages = s["value"];
    if (s["name"] == "AreHostObjectsAllowed") host_objects = s["value"];
  }
  EXPECT_TRUE(web_messages);
  EXPECT_FALSE(host_objects);
}

TEST_F(WebViewWindowTest, OnlyMessagesFromTheDocumentShownReachTheProgram) {
  open(main_window());
  load("https://app.example/");
  // Only the exact origin of the document shown is delivered. Another host, another port, an empty
  // source and about:blank are all dropped.
  struct Case {
    const char* source;
    bool delivered;
  } cases[] = {
      {"https://app.example/", true},
      {"https://evil.example/", false},
      {"https://app.example:8443/", false},
      {"", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    messages_.clear();
    command({{"do", "message"}, {"source", c.source}, {"text", "[1,\"x\",{}]"}});
    if (c.delivered) {
      EXPECT_EQ(messages_, std::vector<std::string>{"https://app.example/ [1,\"x\",{}]"})
          << c.source;
    } else {
      EXPECT_TRUE(messages_.empty()) << c.source;
    }
  }
}

TEST_F(WebViewWindowTest, NavigationsAwayAreCancelledAndNewWindowsAreNotOpened) {
  open(main_window());
  load("https://app.example/");
  const int gone = pages_gone_;
  // A navigation to an address that is not allowed is cancelled: the address stays the same and no
  // page-gone event is reported.
  command({{"do", "navigate"}, {"uri", "https://elsewhere.example/"}});
  EXPECT_EQ(window_->address(), "https://app.example/");
  EXPECT_EQ(pages_gone_, gone);
  const auto navigations = of_kind("navigation");
  ASSERT_FALSE(navigations.empty());
  EXPECT_TRUE(navigations.back()["cancelled"].get<bool>());

  // An allowed navigation changes the address and reports the previous page gone once.
  command({{"do", "navigate"}, {"uri", "https://app.example/next"}});
  EXPECT_EQ(window_->address(), "https://app.example/next");
  EXPECT_EQ(pages_gone_, gone + 1);

  // The new-window request is marked handled and its address goes to on_new_window.
  command({{"do", "new_window"}, {"uri", "https://elsewhere.example/doc"}});
  EXPECT_EQ(new_windows_, std::vector<std::string>{"https://elsewhere.example/doc"});
  EXPECT_TRUE(of_kind("new_window").back()["handled"].get<bool>());
}

TEST_F(WebViewWindowTest, LocalPagesAreServedAndOtherAddressesLeftToTheNetwork) {
  open(main_window());
  // Three requests: the served local page gets 200 with its body and content type, the missing
  // local file gets 404, and the https address has no response set (status -1).
  command({{"do", "request"}, {"uri", "keel://localhost/index.html"}});
  command({{"do", "request"}, {"uri", "keel://localhost/missing.js"}});
  command({{"do", "request"}, {"uri", "https://app.example/index.html"}});
  const auto responses = of_kind("response");
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0]["status"], 200);
  EXPECT_EQ(responses[0]["body"], "<p>local</p>");
  EXPECT_EQ(responses[0]["headers"], "Content-Type: text/html");
  EXPECT_EQ(responses[1]["status"], 404);
  EXPECT_EQ(responses[2]["status"], -1);
}

TEST_F(WebViewWindowTest, AFailedPageProcessIsReportedAndReloaded) {
  open(main_window());
  load("https://app.example/");
  const int gone = pages_gone_;
  // This failure leads to exactly one reload and counts as the page gone.
  command({{"do", "process_failed"}, {"kind", 1}});
  EXPECT_EQ(of_kind("reload").size(), 1u);
  EXPECT_EQ(pages_gone_, gone + 1);
}

TEST_F(WebViewWindowTest, FailedLoadsAreReportedByWhatAnotherTryMayMend) {
  open(main_window());
  using shell::LoadFailure;
  struct Case {
    int status;  // COREWEBVIEW2_WEB_ERROR_STATUS
    std::optional<LoadFailure> reported;
  };
  // Each error status maps to one failure kind; a cancelled load and a credentials request are not
  // reported. No case counts as a page shown.
  const Case cases[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, LoadFailure::Refused},
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, LoadFailure::HostNotFound},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, LoadFailure::TimedOut},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, LoadFailure::Offline},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, LoadFailure::Network},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, LoadFailure::Insecure},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, LoadFailure::Insecure},
      {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, std::nullopt},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    failures_.clear();
    shown_.clear();
    // The fake fails every following load with this status until the status is set back to 0.
    command({{"do", "fail_loads"}, {"status", c.status}});
    complete([&] { window_->navigate("https://app.example/meeting"); });
    if (c.reported) {
      ASSERT_EQ(failures_.size(), 1u);
      EXPECT_EQ(failures_[0].first, "https://app.example/meeting");
      EXPECT_EQ(failures_[0].second, *c.reported);
    } else {
      EXPECT_TRUE(failures_.empty());
    }
    EXPECT_TRUE(shown_.empty());
  }
  // Status 0 ends the failures, so the next load is shown.
  command({{"do", "fail_loads"}, {"status", 0}});
  complete([&] { window_->navigate("https://app.example/"); });
  EXPECT_EQ(shown_, std::vector<std::string>{"https://app.example/"});
}

TEST_F(WebViewWindowTest, TheErrorPageIsNoPageAndItsRetryIsReportedNotLoaded) {
  open(main_window());
  complete([&] { window_->navigate("https://app.example/"); });
  ASSERT_EQ(shown_.size(), 1u);
  // Retry from a page that is not the error page: stopped, not reported.
  command({{"do", "navigate"}, {"uri", "keel-error://localhost/retry"}});
  EXPECT_EQ(retries_, 0);

  // The error page is loaded from a string and counts as neither a page shown nor a load failure.
  complete([&] { window_->show_error_page("<p>Cannot connect</p>"); });
  const auto strings = of_kind("navigate_to_string");
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0]["text"], "<p>Cannot connect</p>");
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(failures_.empty());

  const int gone = pages_gone_;
  // The same address from the error page is reported as one retry. It is cancelled like any
  // "keel-error:" navigation and reports no page gone.
  command({{"do", "navigate"}, {"uri", "keel-error://localhost/retry"}});
  EXPECT_EQ(retries_, 1);
  EXPECT_EQ(pages_gone_, gone);
  for (const auto& n : of_kind("navigation")) {
    if (n["uri"].get<std::string>().rfind("keel-error:", 0) == 0) {
      EXPECT_TRUE(n["cancelled"]);
    }
  }
}

TEST_F(WebViewWindowTest, AnEndedPageProcessIsReportedForTheProgramToDecide) {
  // With the process-end callback set, an exited render process is passed to the program and no
  // reload happens.
  report_process_end_ = true;
  open(main_window());
  load("https://app.example/");
  command(
      {{"do", "process_failed"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}});
  EXPECT_EQ(processes_ended_, 1);
  EXPECT_TRUE(of_kind("reload").empty());
}

TEST_F(WebViewWindowTest, TextsPostedBeforeTheViewExistsWaitForIt) {
  // The view is not ready yet; a text posted now is held and delivered once the view exists.
  open(main_window(), /*wait=*/false);
  ASSERT_FALSE(window_->ready());
  window_->post("[1,true,null]");
  ASSERT_TRUE(wine_test::pump_until([this] { return window_->ready(); }));
  const auto posts = of_kind("post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["text"], "[1,true,null]");
}

}  // namespace
