// End to end through the shell and the application core: the program's own assembly (run's
// builder, dispatch_command, the X11 input backend) with a test context whose web-application
// origin is a loopback HTTPS server with a throwaway certificate. Runs under its own X server and
// session bus (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "gtk_backend.hpp"
#include "shell/fatal.hpp"
#include "shell/url.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/run.hpp"
#include "src/screen/screen_state.hpp"
#include "window_policies.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../x11/xvfb_fixture.hpp"
#include "support/program_under_test.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::Json;

constexpr const char* kPublishText =
    "Native screen publish is macOS-only (Windows uses WebView screen share).";

using testsupport::Certificate;
using testsupport::quiet_options;
using testsupport::test_options;

using testsupport::make_temp_dir;
using testsupport::run_until;

// ---- the loopback servers: an admitted HTTPS port, another HTTPS port, a plain HTTP port ----

class TestServer {
 public:
  bool start(const std::string& cert, const std::string& key) {
    std::atomic<int> state{0};
    thread_ = std::thread([&] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      GTlsCertificate* tls = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
      if (tls == nullptr) {
        state = -1;
        return;
      }
      server_ = soup_server_new("tls-certificate", tls, nullptr);
      g_object_unref(tls);
      soup_server_add_handler(server_, nullptr, &TestServer::on_request, this, nullptr);
      auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                          SOUP_SERVER_LISTEN_HTTPS);
      bool ok = soup_server_listen_local(server_, 0, options, &error) &&
                soup_server_listen_local(server_, 0, options, &error) &&
                soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
      if (!ok) {
        state = -1;
        return;
      }
      GSList* uris = soup_server_get_uris(server_);
      int index = 0;
      for (GSList* u = uris; u != nullptr; u = u->next, ++index) {
        auto* uri = static_cast<GUri*>(u->data);
        bool https = std::string(g_uri_get_scheme(uri)) == "https";
        int port = g_uri_get_port(uri);
        if (https && https_port == 0) {
          https_port = port;
        } else if (https) {
          other_port = port;
        } else {
          http_port = port;
        }
      }
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      loop_ = g_main_loop_new(context_, FALSE);
      state = 1;
      g_main_loop_run(loop_);
    });
    while (state == 0) std::this_thread::sleep_for(1ms);
    return state == 1;
  }

  std::atomic<int> https_port{0};
  std::atomic<int> other_port{0};
  std::atomic<int> http_port{0};

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(https_port); }

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    if (std::string_view(path) == "/drop") {
      // The connection ends without an answer: the load fails on the admitted origin itself.
      GIOStream* stream = soup_server_message_steal_connection(msg);
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
      return;
    }
    std::string body = self->page(path);
    if (body.empty()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  std::string page(std::string_view path) const {
    if (path == "/" || path == "/index.html") {
      return "<!doctype html><title>Admitted</title><body>web application</body>";
    }
    if (path == "/media-frame-host.html") {
      // A cross-origin frame without allow= asks for the camera and reports.
      return "<!doctype html><title>Media host</title><script>window.frameReport = null;"
             "addEventListener('message', e => { window.frameReport = e.data; });</script>"
             "<iframe src=\"https://127.0.0.1:" +
             std::to_string(other_port) + "/media-frame.html\"></iframe>";
    }
    if (path == "/media-frame.html") {
      return R"(<!doctype html><script>
navigator.mediaDevices.getUserMedia({video: true}).then(
    () => parent.postMessage("granted", "*"), e => parent.postMessage(e.name, "*"));
</script>)";
    }
    if (path == "/share.html") {
      // A button over the whole page: a real click on it asks for the screen.
      return R"(<!doctype html><title>Share</title><style>button{position:fixed;inset:0}</style>
<button id="b">share</button><script>window.shareResult = null;
document.getElementById("b").addEventListener("click", () => {
  navigator.mediaDevices.getDisplayMedia({video: true}).then(
      s => { window.shareResult = "video:" + s.getVideoTracks().length; },
      e => { window.shareResult = e.name; });
});</script>)";
    }
    if (path == "/away.html") {
      // Leaves by itself, without a user's gesture.
      return "<!doctype html><title>Away</title><script>setTimeout(() => "
             "{ location.href = 'https://elsewhere.example/c'; }, 50);</script>";
    }
    if (path == "/leave.html") {
      return "<!doctype html><title>Leave</title><a id=\"out\" target=\"_blank\" "
             "href=\"https://elsewhere.example/x\">out</a>";
    }
    if (path == "/frame-host.html") {
      // A cross-origin frame inside the admitted page tries to reach the channel and reports.
      return "<!doctype html><title>Host</title><script>window.frameReport = null;"
             "addEventListener('message', e => { window.frameReport = e.data; });</script>"
             "<iframe src=\"https://127.0.0.1:" +
             std::to_string(other_port) + "/frame.html\"></iframe>";
    }
    if (path == "/frame.html") {
      return R"(<!doctype html><script>
const report = {api: typeof window.__KEEL__, webkit: typeof window.webkit,
                send: typeof window.__keelSend};
document.dispatchEvent(new CustomEvent("keel:invoke", {detail:
    JSON.stringify([1, "set_shared_monitor", {x: 7, y: 7, width: 7, height: 7}])}));
try {
  window.top.document.dispatchEvent(new CustomEvent("keel:invoke", {detail:
      JSON.stringify([2, "set_shared_monitor", {x: 7, y: 7, width: 7, height: 7}])}));
  report.top = "reached";
} catch (e) { report.top = "blocked"; }
setTimeout(() => parent.postMessage(JSON.stringify(report), "*"), 300);
</script>)";
    }
    if (path == "/hold-key.html") {
      // Holds a key, then ends the program with an exit code of its own.
      return R"(<!doctype html><script>
(async () => {
  await window.__KEEL__.invoke("inject_input", {event: {kind: "key", action: "down", code: "KeyA"}});
  await new Promise(r => setTimeout(r, 600));
  await window.__KEEL__.invoke("plugin:process|exit", {code: 7});
})();
</script>)";
    }
    if (path == "/hold-key-and-stay.html") {
      // Holds a key and keeps running until the program is ended from outside.
      return R"(<!doctype html><script>
window.__KEEL__.invoke("inject_input", {event: {kind: "key", action: "down", code: "KeyA"}});
</script>)";
    }
    if (path == "/restart.html") {
      // The first process restarts the program; the one it starts ends it.
      int hit = ++const_cast<TestServer*>(this)->restart_hits;
      return std::string("<!doctype html><script>window.__KEEL__.invoke(") +
             (hit == 1 ? "\"plugin:process|restart\"" : "\"plugin:process|exit\", {code: 0}") +
             ");</script>";
    }
    return {};
  }

 public:
  std::atomic<int> restart_hits{0};

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
};

// The product's context, with the web application moved to the loopback server.
shell::AppContext test_context(const std::string& origin, const std::string& path) {
  return testsupport::context_on(origin, path, "com.tarvok.desktop.e2e");
}

// ---- driving a web view ----

struct Loads {
  int finished = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(data)->finished;
}

// A script lost to a navigation never answers: the timeout bounds the wait.
std::string eval(WebKitWebView* view, const std::string& body,
                 std::chrono::milliseconds timeout = 15s) {
  return testsupport::eval(view, body, timeout);
}

struct Answer {
  bool ok = false;
  Json value;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "resolved " : "rejected ") << a.value.dump();
}

// Calls a command through the page-API object; the page's settled value.
Answer invoke(WebKitWebView* view, const std::string& cmd, const Json& args = Json::object()) {
  std::string body =
      "const call = window.__KEEL__.invoke(" + Json(cmd).dump() + ", " + args.dump() + R"();
const timeout = new Promise(r => setTimeout(() => r("__timeout__"), 5000));
try {
  const v = await Promise.race([call, timeout]);
  if (v === "__timeout__") return JSON.stringify({ok: false, value: "timeout"});
  return JSON.stringify({ok: true, value: v === undefined ? null : v});
} catch (e) {
  return JSON.stringify({ok: false, value: (e instanceof Error) ? "Error: " + e.message : e});
})";
  std::string text = eval(view, body);
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Answer{false, Json("eval: " + text)};
  return Answer{parsed["ok"].get<bool>(), parsed["value"]};
}

Answer rejected(const std::string& text) {
  return Answer{false, Json(text)};
}
bool operator==(const Answer& a, const Answer& b) {
  return a.ok == b.ok && a.value == b.value;
}

std::string acl(const std::string& key) {
  return "Command " + key + " not allowed by ACL";
}

// ---- the shared application of the channel tests ----

// Calls the page API from a script that runs at document start, where the relay of the other
// script world may not be listening yet: the call must settle all the same. Its key has no
// grant, so it never reaches the program's handler.
class DocumentStartCall final : public shell::Plugin {
 public:
  std::string_view name() const override { return "document-start-call"; }
  std::string_view page_script() const override {
    return R"JS(window.__documentStartCall = "pending";
window.__KEEL__.invoke("document_start_probe").then(
    () => { window.__documentStartCall = "resolved"; },
    (e) => { window.__documentStartCall = String(e); });)JS";
  }
};

struct Harness : testsupport::ProgramRun {
  Certificate cert;
  TestServer server;
  std::map<WebKitWebView*, std::unique_ptr<Loads>> loads;
  Display* x = nullptr;
  std::vector<std::string> opened_outside;
};
Harness* h = nullptr;

class ShellChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (h != nullptr) return;
    h = new Harness;
    h->dir = make_temp_dir();
    h->cert = testsupport::make_certificate(h->dir, "app");
    ASSERT_FALSE(h->cert.cert.empty()) << "openssl failed";
    ASSERT_TRUE(h->server.start(h->cert.cert, h->cert.key));
    h->x = XOpenDisplay(nullptr);
    ASSERT_NE(h->x, nullptr);

    shell::Builder builder = testsupport::counting_builder(h->own_calls);
    builder.plugin(std::make_unique<DocumentStartCall>());
    shell::ShellOptions options = test_options(h->cert);
    options.mock_capture_devices = true;
    options.open_outside = [](const std::string& address) { h->opened_outside.push_back(address); };
    builder.options(options);
    auto app = testsupport::start_program(builder, test_context(h->server.origin(), "/"), 20s);
    ASSERT_TRUE(app) << app.message();
    h->app = std::move(*app);
    load(window("main"), h->server.origin() + "/");
  }

  // The web view of a window of the application.
  static WebKitWebView* window(std::string_view label) {
    return shell::gtk::web_view(*h->app, label);
  }

  static Loads& loads_of(WebKitWebView* view) {
    auto& slot = h->loads[view];
    if (!slot) {
      slot = std::make_unique<Loads>();
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), slot.get());
    }
    return *slot;
  }

  // Loads an address and waits until the page's scripts can be called.
  static void load(WebKitWebView* view, const std::string& url) {
    ASSERT_NE(view, nullptr);
    Loads& l = loads_of(view);
    int before = l.finished;
    // As the shell loads: the navigation policy judges what pages ask for.
    shell::gtk::shell_load(view, url);
    ASSERT_TRUE(run_until([&] { return l.finished > before; })) << url;
    ASSERT_TRUE(
        run_until([&] { return eval(view, "return document.readyState;", 1s) == "complete"; }));
  }

  static WebKitWebView* open_window(const std::string& label, const std::string& url) {
    if (auto* existing = window(label)) return existing;
    shell::WindowDefinition d;
    d.label = label;
    d.url = shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url(url)}};
    d.width = 400;
    d.height = 300;
    auto w = h->app->create_window(d);
    EXPECT_TRUE(w) << w.message();
    WebKitWebView* view = window(label);
    Loads& l = loads_of(view);
    EXPECT_TRUE(run_until([&] { return l.finished > 0; }));
    EXPECT_TRUE(
        run_until([&] { return eval(view, "return document.readyState;", 1s) == "complete"; }));
    return view;
  }

  static std::optional<tarvok::SharedMonitor> shared_monitor() {
    auto state = h->app->state().get<tarvok::ScreenState>();
    return *state->shared_monitor->lock();
  }

  static std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(h->x, DefaultRootWindow(h->x), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // Each of the program's own commands from one page, as a window admitted for them sees them.
  static void expect_commands_work(WebKitWebView* view) {
    Answer monitors = invoke(view, "list_monitors");
    ASSERT_TRUE(monitors.ok) << monitors;
    ASSERT_EQ(monitors.value.size(), 1u) << monitors;
    EXPECT_EQ(monitors.value[0].dump(),
              R"({"height":1080,"index":0,"isPrimary":true,"width":1920,"x":0,"y":0})");

    EXPECT_EQ(invoke(view, "set_shared_monitor",
                     {{"x", 100}, {"y", 50}, {"width", 800}, {"height", 600}}),
              (Answer{true, nullptr}));
    auto shared = shared_monitor();
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->x, 100);
    EXPECT_EQ(shared->width, 800);

    // (0.25, 0.75) of the shared rectangle: (100 + 200, 50 + 450).
    EXPECT_EQ(
        invoke(view, "inject_input", {{"event", {{"kind", "move"}, {"x", 0.25}, {"y", 0.75}}}}),
        (Answer{true, nullptr}));
    EXPECT_EQ(pointer(), std::make_pair(300, 500));

    EXPECT_EQ(invoke(view, "stop_screen_publish"), (Answer{true, nullptr}));
    EXPECT_FALSE(shared_monitor().has_value());
    EXPECT_EQ(invoke(view, "start_screen_publish", {{"url", "u"}, {"token", "t"}}),
              rejected(kPublishText));
    EXPECT_EQ(invoke(view, "request_permissions"), (Answer{true, nullptr}));
  }
};

TEST_F(ShellChannel, TheProgramsOwnCommandsWorkFromTheWebApplicationInMain) {
  expect_commands_work(window("main"));
}

TEST_F(ShellChannel, TheProgramsOwnCommandsWorkFromTheLocalPageInMain) {
  auto* main = window("main");
  load(main, "keel://localhost/");
  EXPECT_EQ(eval(main, "return document.title;"), "Tarvok");
  expect_commands_work(main);
  load(main, h->server.origin() + "/");
}

TEST_F(ShellChannel, TheCommandsWorkFromAMeetingWindowOnBothOrigins) {
  auto* meeting = open_window("meeting-1", h->server.origin() + "/");
  expect_commands_work(meeting);
  load(meeting, "keel://localhost/index.html");
  expect_commands_work(meeting);
}

TEST_F(ShellChannel, ACallMadeAtDocumentStartSettles) {
  auto* main = window("main");
  for (const std::string& url : {std::string("keel://localhost/"), h->server.origin() + "/"}) {
    SCOPED_TRACE(url);
    load(main, url);
    std::string state;
    run_until([&] {
      state = eval(main, "return String(window.__documentStartCall);", 10s);
      return state != "pending" && state != "timeout";
    });
    EXPECT_EQ(state, acl("document_start_probe"));
  }
}

TEST_F(ShellChannel, CallsAreRefusedFromPagesAndWindowsWithoutAGrant) {
  struct Case {
    const char* what;
    std::string label;
    std::string url;
  };
  const std::string other = "https://127.0.0.1:" + std::to_string(h->server.other_port) + "/";
  const std::string http = "http://127.0.0.1:" + std::to_string(h->server.http_port) + "/";
  const Case cases[] = {
      {"a window labelled meeting", "meeting", h->server.origin() + "/"},
      {"a window labelled Main", "Main", "keel://localhost/"},
      {"another port", "meeting-2", other},
      {"plain http", "meeting-3", http},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* w = open_window(c.label, c.url);
    ASSERT_NE(w, nullptr);
    int before = h->own_calls;
    EXPECT_EQ(invoke(w, "list_monitors"), rejected(acl("list_monitors")));
    EXPECT_EQ(invoke(w, "set_shared_monitor", {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}),
              rejected(acl("set_shared_monitor")));
    EXPECT_EQ(invoke(w, "plugin:process|exit"), rejected(acl("plugin:process|exit")));
    EXPECT_EQ(h->own_calls, before);
  }
}

TEST_F(ShellChannel, ACrossOriginFrameInsideTheAdmittedPageReachesNothing) {
  auto* main = window("main");
  ASSERT_EQ(invoke(main, "stop_screen_publish"), (Answer{true, nullptr}));
  int before = h->own_calls;
  load(main, h->server.origin() + "/frame-host.html");
  std::string report;
  ASSERT_TRUE(run_until([&] {
    report = eval(main, "return String(window.frameReport);");
    return report != "null";
  }));
  Json r = Json::parse(report);
  EXPECT_EQ(r["api"], "undefined");
  EXPECT_EQ(r["webkit"], "undefined");
  EXPECT_EQ(r["send"], "undefined");
  EXPECT_EQ(r["top"], "blocked");
  // The channel's send function lives in the relay's world alone, not in the page's.
  EXPECT_EQ(eval(main, "return typeof window.__keelSend;"), "undefined");
  // Give a stray call time to arrive before looking.
  run_until([] { return false; }, 300ms);
  EXPECT_EQ(h->own_calls, before);
  EXPECT_FALSE(shared_monitor().has_value());
  load(main, h->server.origin() + "/");
}

TEST_F(ShellChannel, AnErrorPageCannotCall) {
  auto* main = window("main");
  // The load fails on the admitted origin, so the web view's address would pass the access
  // check: the shell's error page shown there has neither the page API nor the relay.
  std::string failing = h->server.origin() + "/drop";
  // The failed load finishes before the error page replaces the current document, which
  // answers scripts until then. Mark the current document and wait for one without the mark,
  // however long the machine takes to show it.
  ASSERT_EQ(eval(main, "window.__leaving = true; return 'marked';"), "marked");
  load(main, failing);
  const char* probe = R"(let relay = false;
document.addEventListener("keel:ready", () => { relay = true; });
document.dispatchEvent(new CustomEvent("keel:hello"));
document.dispatchEvent(new CustomEvent("keel:invoke", {detail:
    JSON.stringify([1, "set_shared_monitor", {x: 9, y: 9, width: 9, height: 9}])}));
return [typeof window.__leaving, document.readyState, typeof window.__KEEL__, relay].join(" ");)";
  ASSERT_TRUE(
      run_until([&] { return eval(main, probe, 1s) == "undefined complete undefined false"; }));
  ASSERT_EQ(webkit_web_view_get_uri(main), failing);
  int before = h->own_calls;
  load(main, h->server.origin() + "/");
  EXPECT_EQ(invoke(main, "stop_screen_publish"), (Answer{true, nullptr}));
  // Only the admitted page's call reached the program.
  EXPECT_EQ(h->own_calls, before + 1);
  EXPECT_FALSE(shared_monitor().has_value());
}

TEST_F(ShellChannel, ArgumentErrorsReachThePageWithTheirTexts) {
  WebKitWebView* view = window("main");
  struct Case {
    const char* cmd;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {"set_shared_monitor",
       {{"y", "1"}},
       "invalid args `x` for command `set_shared_monitor`: command set_shared_monitor missing "
       "required key x"},
      {"set_shared_monitor",
       {{"x", "10"}, {"y", 1}, {"width", 1}, {"height", 1}},
       "invalid args `x` for command `set_shared_monitor`: invalid type: string \"10\", expected "
       "f64"},
      {"start_screen_publish",
       {{"url", 1}, {"token", "t"}},
       "invalid args `url` for command `start_screen_publish`: invalid type: integer `1`, "
       "expected a string"},
      {"start_screen_publish",
       {{"url", "u"}},
       "invalid args `token` for command `start_screen_publish`: command start_screen_publish "
       "missing required key token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(invoke(view, c.cmd, c.args), rejected(c.text));
  }
  Answer bad_event = invoke(view, "inject_input", {{"event", {{"kind", "teleport"}}}});
  EXPECT_FALSE(bad_event.ok);
  EXPECT_EQ(bad_event.value.get<std::string>().rfind(
                "invalid args `event` for command `inject_input`: ", 0),
            0u)
      << bad_event;
}

TEST_F(ShellChannel, KeysOutsideTheTablesAndUnservedFacilityCommandsAreAnswered) {
  WebKitWebView* view = window("main");
  EXPECT_EQ(invoke(view, "List_monitors"), rejected(acl("List_monitors")));
  EXPECT_EQ(invoke(view, "plugin:opener|open_path"), rejected(acl("plugin:opener|open_path")));
  // Admitted and served by the program's updater, which refuses a handle the page never got.
  EXPECT_EQ(invoke(view, "plugin:updater|install", {{"rid", 5}}),
            rejected("resource id 5 is not a resource of this page"));
  // A bad exit code is refused, and the program keeps running.
  EXPECT_EQ(invoke(view, "plugin:process|exit", {{"code", "x"}}),
            rejected("invalid args `code` for command `plugin:process|exit`: invalid type: string "
                     "\"x\", expected i32"));
  EXPECT_FALSE(h->app->exit_code().has_value());
  EXPECT_EQ(invoke(view, "plugin:opener|open_url", {{"url", "http://example.com/"}}),
            rejected("Not allowed to open url http://example.com/"));
  EXPECT_EQ(invoke(view, "plugin:opener|open_url",
                   {{"url", "https://example.com/"}, {"with", "firefox"}}),
            rejected("Not allowed to open url https://example.com/ with firefox"));
}

TEST_F(ShellChannel, MalformedRelayInputIsRefusedAndTheChannelKeepsWorking) {
  WebKitWebView* view = window("main");
  int before = h->own_calls;
  std::string junk = eval(view, R"(
for (const d of [42, {a: 1}, "not json", "[]", "[0, \"list_monitors\", {}]",
                 "[1, 2, {}]", "[1, \"list_monitors\"]", "[".repeat(100000)]) {
  document.dispatchEvent(new CustomEvent("keel:invoke", {detail: d}));
}
return "sent";)");
  EXPECT_EQ(junk, "sent");
  run_until([] { return false; }, 300ms);
  EXPECT_EQ(h->own_calls, before);
  EXPECT_TRUE(invoke(view, "list_monitors").ok);
}

TEST_F(ShellChannel, EveryCallSettlesWhateverItsText) {
  WebKitWebView* view = window("main");
  // Too deep to be read: rejected with the reason, not left waiting.
  Json deep = Json::array();
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  EXPECT_EQ(invoke(view, "list_monitors", deep), rejected("invalid page call: nested too deeply"));
  // A NUL inside a call text is refused, not read up to: what stands before it is a valid call.
  int before = h->own_calls;
  std::string answer = eval(view, R"(
const got = new Promise(r => document.addEventListener("keel:reply", e => {
  if (typeof e.detail === "string" && e.detail.startsWith("[424242,")) r(e.detail);
}));
document.dispatchEvent(new CustomEvent("keel:invoke",
    {detail: "[424242,\"list_monitors\",{}]\u0000[1]"}));
return await Promise.race([got, new Promise(r => setTimeout(() => r("timeout"), 20000))]);)");
  EXPECT_EQ(answer, R"([424242,false,"invalid page call: the text holds a NUL byte"])");
  EXPECT_EQ(h->own_calls, before);
}

TEST_F(ShellChannel, ACallOfAnySizeKeepsEveryCharacterOfItsArgument) {
  // Small and megabyte arguments reach the command intact, characters beyond ASCII and outside
  // the basic plane included. The command's refusal quotes the argument it got, so the answer
  // shows what the program read.
  WebKitWebView* view = window("main");
  std::string answer = eval(view, R"(
const unit = "a\u00e9\u20ac\u{1F600}\u4e2d ";
const out = [];
for (const n of [100, 12000, 300000]) {
  const big = unit.repeat(n);
  const expected = "invalid args `x` for command `set_shared_monitor`: invalid type: string \"" +
      big + "\", expected f64";
  try {
    await window.__KEEL__.invoke("set_shared_monitor", {x: big, y: 1, width: 1, height: 1});
    out.push(n + " resolved");
  } catch (e) {
    out.push(n + (e === expected ? " same" : " differs: " + String(e).slice(0, 200)));
  }
}
return out.join("; ");)",
                            60s);
  EXPECT_EQ(answer, "100 same; 12000 same; 300000 same");
}

TEST_F(ShellChannel, TheAssetSchemeServesTheTableAndAnswers404Otherwise) {
  auto* main = window("main");
  load(main, "keel://localhost/");
  EXPECT_EQ(eval(main, "return String(window.isSecureContext);"), "true");
  EXPECT_EQ(eval(main, "return String((await fetch('/index.html')).status);"), "200");
  EXPECT_EQ(eval(main, "return String((await fetch('/missing.js')).status);"), "404");
  EXPECT_EQ(eval(main, "return String((await fetch('/INDEX.HTML')).status);"), "404");
  load(main, h->server.origin() + "/");
}

// ---- a key held by the page is released when the program ends ----

std::string g_self;

// A second process of this program (see page_child) showing the page at path, with its own
// runtime directory; 0 when it could not be started.
pid_t start_page_child(const std::string& runtime, const char* path) {
  std::vector<std::string> args = {g_self,       "--page-child", h->server.origin(),
                                   h->cert.cert, runtime,        path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// Whether "KeyA" (X keycode 38) is down on the server.
bool key_a_down() {
  char keys[32];
  XQueryKeymap(h->x, keys);
  return (keys[38 / 8] & (1 << (38 % 8))) != 0;
}

TEST_F(ShellChannel, AKeyHeldByThePageIsUpAfterTheProgramExits) {
  // The child's page holds "KeyA", then ends the program through the process facility with exit
  // code 7.
  std::string runtime = make_temp_dir();
  const pid_t pid = start_page_child(runtime, "/hold-key.html");
  ASSERT_NE(pid, 0);
  bool seen_down = false;
  int status = 0;
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    seen_down = seen_down || key_a_down();
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_TRUE(seen_down);
  EXPECT_FALSE(key_a_down());
  std::filesystem::remove_all(runtime);
}

TEST_F(ShellChannel, EndedBySignalsTheProgramReleasesHeldKeysAndItsLock) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::string runtime = make_temp_dir();
    const pid_t pid = start_page_child(runtime, "/hold-key-and-stay.html");
    ASSERT_NE(pid, 0);
    auto deadline = Clock::now() + 30s;
    while (!key_a_down() && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    if (!key_a_down()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the page did not hold the key";
    }
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_FALSE(key_a_down());
    EXPECT_FALSE(std::filesystem::exists(runtime + "/com.tarvok.desktop.e2e.sock"));
    std::filesystem::remove_all(runtime);
  }
}

TEST_F(ShellChannel, RestartStartsTheProgramAgainWithItsArgumentsAndTheLockReleased) {
  std::string runtime = make_temp_dir();
  h->server.restart_hits = 0;
  const pid_t pid = start_page_child(runtime, "/restart.html");
  ASSERT_NE(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The new process became the primary instance and loaded the page again: had it found the
  // instance still running, it would have handed over and ended without a page.
  auto deadline = Clock::now() + 20s;
  while (h->server.restart_hits < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(h->server.restart_hits, 2);
  // It ends itself through the process facility and gives up the socket.
  std::string socket = runtime + "/com.tarvok.desktop.e2e.sock";
  deadline = Clock::now() + 20s;
  while (std::filesystem::exists(socket) && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  std::filesystem::remove_all(runtime);
}

// Another process of the program: origin, certificate, runtime directory, page path.
int page_child(char** argv) {
  setenv("XDG_RUNTIME_DIR", argv[4], 1);
  shell::Builder builder = tarvok::assemble_builder();
  builder.options(test_options(Certificate{argv[3], ""}));
  shell::Error error = builder.run(test_context(argv[2], argv[5]));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 2;
}

// ---- the shell's own areas, the navigation policy, media permissions ----

std::string other_origin() {
  return "https://127.0.0.1:" + std::to_string(h->server.other_port);
}

TEST_F(ShellChannel, TheAppPathAndWindowAreasAnswerThePage) {
  WebKitWebView* view = window("main");
  GtkWindow* main = shell::gtk::gtk_window(*h->app, "main");
  EXPECT_EQ(invoke(view, "plugin:app|name"), (Answer{true, "Tarvok"}));
  EXPECT_EQ(invoke(view, "plugin:app|identifier"), (Answer{true, "com.tarvok.desktop.e2e"}));
  EXPECT_EQ(invoke(view, "plugin:app|supports_multiple_windows"), (Answer{true, true}));
  EXPECT_EQ(invoke(view, "plugin:path|join", {{"paths", {"a", "../b", "c"}}}),
            (Answer{true, "b/c"}));
  EXPECT_EQ(invoke(view, "plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}),
            (Answer{true, "y"}));
  EXPECT_EQ(invoke(view, "plugin:path|is_absolute", {{"path", 5}}),
            rejected("invalid args `path` for command `plugin:path|is_absolute`: invalid type: "
                     "integer `5`, expected a string"));
  Answer config = invoke(view, "plugin:path|resolve_directory", {{"directory", "appConfig"}});
  ASSERT_TRUE(config.ok) << config;
  EXPECT_TRUE(config.value.get<std::string>().ends_with("/com.tarvok.desktop.e2e")) << config;
  // The same through the page-API functions.
  EXPECT_EQ(eval(view, R"(const k = window.__KEEL__;
return [await k.app.getName(), await k.path.join("a", "b"), await k.window.isVisible(),
        (await k.webview.size()).width > 0].join(",");)"),
            "Tarvok,a/b,true,true");
  EXPECT_EQ(invoke(view, "plugin:window|activity_name"),
            rejected("plugin:window|activity_name is not supported on this platform"));

  EXPECT_EQ(invoke(view, "plugin:window|title"), (Answer{true, gtk_window_get_title(main)}));
  EXPECT_EQ(invoke(view, "plugin:window|is_visible"), (Answer{true, true}));
  Answer size = invoke(view, "plugin:window|inner_size");
  ASSERT_TRUE(size.ok) << size;
  EXPECT_EQ(size.value["width"], gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(main))));
  Answer monitors = invoke(view, "plugin:window|available_monitors");
  ASSERT_TRUE(monitors.ok) << monitors;
  ASSERT_EQ(monitors.value.size(), 1u) << monitors;
  EXPECT_EQ(monitors.value[0]["size"].dump(), R"({"height":1080,"width":1920})");
  EXPECT_EQ(monitors.value[0]["position"].dump(), R"({"x":0,"y":0})");
  EXPECT_EQ(monitors.value[0]["scaleFactor"], 1.0);
  EXPECT_EQ(invoke(view, "plugin:window|monitor_from_point", {{"x", 1919}, {"y", 5}}).value,
            monitors.value[0]);
  EXPECT_EQ(invoke(view, "plugin:window|monitor_from_point", {{"x", 1920}, {"y", 5}}),
            (Answer{true, nullptr}));

  // Another window only by a granted label, and only while it is open.
  Answer other = invoke(view, "plugin:window|show", {{"label", "settings"}});
  EXPECT_FALSE(other.ok);
  EXPECT_NE(other.value.get<std::string>().find("may not act on the window"), std::string::npos)
      << other;
  EXPECT_EQ(invoke(view, "plugin:window|title", {{"label", "meeting-zz"}}),
            rejected("no window with the label meeting-zz"));
}

TEST_F(ShellChannel, ThePageOpensMeetingWindowsOnItsOwnOriginOnly) {
  WebKitWebView* view = window("main");
  const std::string http = "http://127.0.0.1:" + std::to_string(h->server.http_port) + "/";
  const Json refused[] = {
      {{"label", "meeting-"}, {"url", h->server.origin() + "/"}},
      {{"label", "settings"}, {"url", h->server.origin() + "/"}},
      {{"label", "meeting-a b"}},
      {{"label", "meeting-x"}, {"url", other_origin() + "/"}},
      {{"label", "meeting-x"}, {"url", http}},
      {{"label", "meeting-x"}, {"url", "file:///etc/passwd"}},
      {{"label", "meeting-x"}, {"options", {{"width", "wide"}}}},
      {{"label", "main"}},
  };
  for (const Json& args : refused) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(invoke(view, "plugin:webview|create_webview_window", args).ok);
  }
  EXPECT_EQ(h->app->get_window("meeting-x"), nullptr);
  EXPECT_EQ(h->app->get_window("settings"), nullptr);

  ASSERT_EQ(invoke(view, "plugin:webview|create_webview_window",
                   {{"label", "meeting-page"},
                    {"url", h->server.origin() + "/"},
                    {"options", {{"title", "Meeting"}, {"width", 500}, {"height", 400}}}}),
            (Answer{true, nullptr}));
  WebKitWebView* opened = window("meeting-page");
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(gtk_window_get_title(shell::gtk::gtk_window(*h->app, "meeting-page")), "Meeting");
  ASSERT_TRUE(run_until(
      [&] { return eval(opened, "return String(typeof window.__KEEL__);", 1s) == "object"; }));
  // The new window has the page scripts and the rights of its label.
  EXPECT_EQ(invoke(opened, "plugin:app|name"), (Answer{true, "Tarvok"}));
  Answer all = invoke(view, "plugin:window|get_all_windows");
  EXPECT_NE(std::find(all.value.begin(), all.value.end(), Json("meeting-page")), all.value.end())
      << all;
  EXPECT_FALSE(invoke(view, "plugin:webview|create_webview_window",
                      {{"label", "meeting-page"}, {"url", h->server.origin() + "/"}})
                   .ok);
  EXPECT_EQ(invoke(view, "plugin:webview|webview_close", {{"label", "meeting-page"}}),
            (Answer{true, nullptr}));
  EXPECT_TRUE(run_until([] { return h->app->get_window("meeting-page") == nullptr; }));
  EXPECT_FALSE(h->app->exit_code().has_value());
}

TEST_F(ShellChannel, AWindowStaysOnItsOriginsAndHandsOtherHttpsAddressesToTheBrowser) {
  WebKitWebView* view = window("main");
  const std::string home = h->server.origin() + "/leave.html";
  const std::string http = "http://127.0.0.1:" + std::to_string(h->server.http_port) + "/";
  struct Case {
    std::string script;
    std::string outside;  // what reaches the browser; empty: nothing
  };
  const Case cases[] = {
      {"location.href = 'https://elsewhere.example/a';", "https://elsewhere.example/a"},
      {"window.open('https://elsewhere.example/b');", "https://elsewhere.example/b"},
      {"location.href = 'keel://localhost/';", ""},
      {"location.href = '" + http + "';", ""},
      {"location.href = 'about:blank';", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    load(view, home);
    h->opened_outside.clear();
    eval(view, c.script + " return 'sent';", 2s);
    if (!c.outside.empty()) {
      EXPECT_TRUE(run_until([&] { return !h->opened_outside.empty(); }));
      EXPECT_EQ(h->opened_outside, std::vector<std::string>{c.outside});
    } else {
      // Nothing to wait for but a load that never starts: give it a moment to show itself.
      run_until([] { return false; }, 500ms);
      EXPECT_TRUE(h->opened_outside.empty());
    }
    EXPECT_EQ(eval(view, "return location.href;", 10s), home);
  }
  // A page that leaves by itself: the address goes outside, and the page is shown again once.
  h->opened_outside.clear();
  load(view, h->server.origin() + "/away.html");
  EXPECT_TRUE(run_until([] { return h->opened_outside.size() >= 2; }));
  run_until([] { return false; }, 500ms);
  EXPECT_EQ(h->opened_outside.size(), 2u);
  EXPECT_NE(eval(view, "return location.href;", 2s), "https://elsewhere.example/c");
  load(view, home);
  h->opened_outside.clear();
  // Its own origin it may go to.
  eval(view, "location.href = '/'; return 'sent';", 2s);
  EXPECT_TRUE(run_until(
      [&] { return eval(view, "return location.href;", 1s) == h->server.origin() + "/"; }));
  EXPECT_TRUE(h->opened_outside.empty());
}

TEST_F(ShellChannel, EventsTravelBetweenThePagesOfTwoWindows) {
  WebKitWebView* main = window("main");
  ASSERT_EQ(eval(main, R"(window.heard = [];
const k = window.__KEEL__;
window.stopPing = await k.event.listen("ping", (m) => window.heard.push(m.payload));
await k.app.onEvent("keel://window-created", (m) => window.heard.push(m.payload.label));
return "listening";)"),
            "listening");
  WebKitWebView* meeting = open_window("meeting-events", h->server.origin() + "/");
  EXPECT_EQ(eval(meeting, R"(const k = window.__KEEL__;
await k.event.emit("ping", {n: 1});
await k.event.emitTo("main", "ping", 2);
await k.event.emitTo("meeting-events", "ping", 3);
try { await k.event.emit("keel://window-created", {label: "x"}); return "emitted"; }
catch (e) { return String(e).includes("keel://") ? "refused" : String(e); })"),
            "refused");
  std::string heard;
  EXPECT_TRUE(run_until([&] {
    heard = eval(main, "return JSON.stringify(window.heard);", 1s);
    return heard == R"(["meeting-events",{"n":1},2])";
  })) << heard;
  EXPECT_EQ(eval(main, "await window.stopPing(); return 'stopped';"), "stopped");
  gtk_widget_destroy(GTK_WIDGET(shell::gtk::gtk_window(*h->app, "meeting-events")));
}

// The first widget of that type inside root, depth first.
GtkWidget* find_widget(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_widget(GTK_WIDGET(l->data), type);
  }
  g_list_free(children);
  return found;
}

GtkWidget* nth_child(GtkWidget* container, guint n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  auto* child = static_cast<GtkWidget*>(g_list_nth_data(children, n));
  g_list_free(children);
  return child;
}

std::string item_label(GtkWidget* item) {
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return label != nullptr ? label : "";
}

TEST_F(ShellChannel, ThePageMenuBarShowsItsItemsAndAClickReachesThePage) {
  WebKitWebView* view = window("main");
  GtkWidget* main = GTK_WIDGET(shell::gtk::gtk_window(*h->app, "main"));
  ASSERT_EQ(find_widget(main, GTK_TYPE_MENU_BAR), nullptr);
  ASSERT_EQ(eval(view, R"(window.menuHeard = [];
const { menu, event } = window.__KEEL__;
await event.listen("keel://menu-event", (m) => window.menuHeard.push(m.payload.id));
const tools = await menu.Submenu.new({ text: "Tools" });
await tools.append(await menu.MenuItem.new({ id: "go", text: "Go" }));
window.pageMenu = await menu.Menu.new();
await window.pageMenu.append([tools]);
await window.pageMenu.setAsWindowMenu();
return "shown";)"),
            "shown");
  GtkWidget* bar = find_widget(main, GTK_TYPE_MENU_BAR);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  GtkWidget* top = nth_child(bar, 0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(item_label(top), "Tools");
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top));
  ASSERT_NE(submenu, nullptr);
  GtkWidget* item = nth_child(submenu, 0);
  EXPECT_EQ(item_label(item), "Go");
  // The web view is below the bar, not under it.
  GtkAllocation bar_box, view_box;
  ASSERT_TRUE(run_until([&] {
    gtk_widget_get_allocation(bar, &bar_box);
    gtk_widget_get_allocation(GTK_WIDGET(view), &view_box);
    return bar_box.height > 1 && view_box.y >= bar_box.y + bar_box.height;
  }));

  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  std::string heard;
  EXPECT_TRUE(run_until([&] {
    heard = eval(view, "return JSON.stringify(window.menuHeard);", 1s);
    return heard == R"(["go"])";
  })) << heard;

  // A change of the model is drawn in the bar shown.
  const std::string go_rid = eval(view, R"(const go = await window.pageMenu.get("go");
await go.setText("Went");
return String(go.rid);)");
  ASSERT_TRUE(!go_rid.empty() && go_rid.find_first_not_of("0123456789") == std::string::npos)
      << go_rid;
  EXPECT_TRUE(run_until([&] { return item_label(nth_child(submenu, 0)) == "Went"; }));

  // Another web view cannot reach this page's menu.
  WebKitWebView* meeting = open_window("meeting-menus", h->server.origin() + "/");
  ASSERT_TRUE(run_until(
      [&] { return eval(meeting, "return String(typeof window.__KEEL__);", 1s) == "object"; }));
  Answer other =
      invoke(meeting, "plugin:menu|set_text", {{"rid", std::stoul(go_rid)}, {"text", "Stolen"}});
  EXPECT_EQ(other, rejected("resource id " + go_rid + " is not a resource of this page"));
  gtk_widget_destroy(GTK_WIDGET(shell::gtk::gtk_window(*h->app, "meeting-menus")));

  // Let go of, the menu leaves the window.
  EXPECT_EQ(eval(view, R"(await window.pageMenu.close(); return "closed";)"), "closed");
  EXPECT_TRUE(run_until([&] { return find_widget(main, GTK_TYPE_MENU_BAR) == nullptr; }));
}

TEST_F(ShellChannel, APageTrayAppearsWithItsMenuAndGoesWhenRemoved) {
  WebKitWebView* view = window("main");
  Answer image =
      invoke(view, "plugin:image|new",
             {{"rgba", Json::array({255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255})},
              {"width", 2},
              {"height", 2}});
  ASSERT_TRUE(image.ok) << image;
  Answer menu = invoke(
      view, "plugin:menu|new",
      {{"kind", "Menu"},
       {"options", {{"items", {{{"kind", "MenuItem"}, {"id", "ping"}, {"text", "Ping"}}}}}}});
  ASSERT_TRUE(menu.ok) << menu;
  Answer tray = invoke(view, "plugin:tray|new",
                       {{"options",
                         {{"id", "page-tray"},
                          {"icon", image.value},
                          {"tooltip", "Tip"},
                          {"menu", menu.value[0]}}}});
  ASSERT_TRUE(tray.ok) << tray;
  EXPECT_EQ(tray.value[1], "page-tray");
  AppIndicator* indicator = shell::gtk::page_tray_indicator(*h->app, "page-tray");
  ASSERT_NE(indicator, nullptr);
  EXPECT_STREQ(app_indicator_get_title(indicator), "Tip");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  GtkMenu* shown = app_indicator_get_menu(indicator);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(item_label(nth_child(GTK_WIDGET(shown), 0)), "Ping");
  const char* icon = app_indicator_get_icon(indicator);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(std::filesystem::exists(icon)) << icon;

  EXPECT_EQ(invoke(view, "plugin:tray|set_visible", {{"rid", tray.value[0]}, {"visible", false}}),
            (Answer{true, nullptr}));
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
  EXPECT_EQ(invoke(view, "plugin:tray|get_by_id", {{"id", "page-tray"}}),
            (Answer{true, tray.value[0]}));
  const std::string icon_file = icon;
  EXPECT_EQ(invoke(view, "plugin:tray|remove_by_id", {{"id", "page-tray"}}),
            (Answer{true, nullptr}));
  EXPECT_EQ(shell::gtk::page_tray_indicator(*h->app, "page-tray"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(icon_file));
  EXPECT_EQ(invoke(view, "plugin:tray|get_by_id", {{"id", "page-tray"}}), (Answer{true, nullptr}));
  invoke(view, "plugin:resources|close", {{"rid", menu.value[0]}});
}

GtkWidget* permission_prompt() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (std::string_view(gtk_widget_get_name(widget)) == "keel-permission-prompt" &&
        gtk_widget_get_visible(widget)) {
      found = widget;
    }
  }
  g_list_free(all);
  return found;
}

// Asks for camera and microphone; answers the prompt when one comes (none: no prompt expected).
std::string ask_for_media(WebKitWebView* view, std::optional<int> response) {
  // A window just opened may not run scripts yet: ask again until the page has asked once.
  if (!run_until(
          [&] {
            return eval(view, R"(window.media = null;
navigator.mediaDevices.getUserMedia({video: true, audio: true}).then(
    s => { window.media = "tracks:" + s.getTracks().length; s.getTracks().forEach(t => t.stop()); },
    e => { window.media = e.name; });
return "asked";)",
                        10s) == "asked";
          },
          30s)) {
    return "not asked";
  }
  if (response) {
    if (!run_until([] { return permission_prompt() != nullptr; })) return "no prompt";
    gtk_dialog_response(GTK_DIALOG(permission_prompt()), *response);
  }
  std::string media;
  run_until([&] {
    media = eval(view, "return String(window.media);", 10s);
    return media != "null" && media != "timeout";
  });
  if (permission_prompt() != nullptr) return media + " and a prompt";
  return media;
}

TEST_F(ShellChannel, CameraAndMicrophoneAreAskedOncePerOriginOnlyFromTheAdmittedPages) {
  WebKitWebView* main = window("main");
  load(main, h->server.origin() + "/");
  EXPECT_EQ(ask_for_media(main, GTK_RESPONSE_ACCEPT), "tracks:2");
  EXPECT_EQ(ask_for_media(main, std::nullopt), "tracks:2");  // remembered

  load(main, "keel://localhost/");
  EXPECT_EQ(ask_for_media(main, GTK_RESPONSE_REJECT), "NotAllowedError");
  EXPECT_EQ(ask_for_media(main, std::nullopt), "NotAllowedError");

  // Another origin, in a window whose label is granted: no prompt, no devices.
  WebKitWebView* other = open_window("meeting-media", other_origin() + "/");
  EXPECT_EQ(ask_for_media(other, std::nullopt), "NotAllowedError");
  gtk_widget_destroy(GTK_WIDGET(shell::gtk::gtk_window(*h->app, "meeting-media")));

  // A cross-origin frame without allow= inside the admitted page, whose origin said yes.
  load(main, h->server.origin() + "/media-frame-host.html");
  std::string report;
  run_until([&] {
    report = eval(main, "return String(window.frameReport);", 10s);
    return report != "null" && report != "timeout";
  });
  EXPECT_EQ(report, "NotAllowedError");
  EXPECT_EQ(permission_prompt(), nullptr);
  load(main, h->server.origin() + "/");
}

TEST_F(ShellChannel, ScreenCaptureFollowsARealClickWithoutASecondPrompt) {
  WebKitWebView* view = window("main");
  load(view, h->server.origin() + "/share.html");
  gtk_window_present(shell::gtk::gtk_window(*h->app, "main"));
  // A real click on the page's button, through the program's own input: the shared rectangle is
  // the web view on the screen.
  Answer at = invoke(view, "plugin:window|inner_position");
  Answer size = invoke(view, "plugin:webview|webview_size");
  ASSERT_TRUE(at.ok && size.ok) << at << size;
  ASSERT_TRUE(invoke(view, "set_shared_monitor",
                     {{"x", at.value["x"]},
                      {"y", at.value["y"]},
                      {"width", size.value["width"]},
                      {"height", size.value["height"]}})
                  .ok);
  ASSERT_TRUE(invoke(view, "inject_input",
                     {{"event", {{"kind", "click"}, {"x", 0.5}, {"y", 0.5}, {"button", "left"}}}})
                  .ok);
  std::string result;
  run_until([&] {
    result = eval(view, "return String(window.shareResult);", 10s);
    return result != "null" && result != "timeout";
  });
  EXPECT_EQ(result, "video:1");
  EXPECT_EQ(permission_prompt(), nullptr);
  ASSERT_TRUE(invoke(view, "stop_screen_publish").ok);
  load(view, h->server.origin() + "/");
}

// ---- start-up failures ----

TEST(StartUp, AContextThatCannotBeBuiltEndsWith101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto throwing = [](shell::AssetTable) -> shell::AppContext {
    throw std::runtime_error("bad constant");
  };
  EXPECT_EXIT(tarvok::run_with(throwing), ::testing::ExitedWithCode(101),
              "^error: the generated application context failed during its creation: bad "
              "constant\n$");
  // A builder that reports its own failure and aborts its thread.
  auto aborting = [](shell::AssetTable) -> shell::AppContext {
    std::fprintf(stderr, "failed constant\n");
    std::abort();
  };
  EXPECT_EXIT(tarvok::run_with(aborting), ::testing::ExitedWithCode(101),
              "^failed constant\nerror: the generated application context failed during its "
              "creation\n$");
}

TEST(StartUp, TheContextThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto probe = [&](shell::AssetTable assets) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return tarvok::build_app_context(std::move(assets));
  };
  shell::AppContext ctx = tarvok::build_context_on_thread(probe, tarvok::make_asset_table());
  EXPECT_EQ(stack, 0x800000u);
  EXPECT_EQ(ctx.config.windows.size(), 1u);
}

TEST(StartUp, FailuresAfterTheContextEndTheProcessWithTheirMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        tarvok::run();
      },
      ::testing::ExitedWithCode(101), "error while running Tarvok Desktop: ");
  // A configured window that cannot be created: its label is taken. The program chooses the
  // status of the shell's failures.
  EXPECT_EXIT(
      {
        shell::set_failure_status(tarvok::kFailureStatus);
        shell::Builder builder;
        builder.options(quiet_options());
        auto ctx = tarvok::build_app_context(tarvok::make_asset_table());
        ctx.config.windows.at(0).url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
        ctx.config.windows.push_back(ctx.config.windows.at(0));
        (void)builder.run(std::move(ctx));
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: a window with label `main` already exists\n$");
  // setup_app registers the updater, whose settings refuse an http endpoint.
  EXPECT_EXIT(
      {
        shell::set_failure_status(tarvok::kFailureStatus);
        shell::Builder builder;
        builder.setup(tarvok::setup_app);
        builder.options(quiet_options());
        auto ctx = tarvok::build_app_context(tarvok::make_asset_table());
        ctx.config.windows.at(0).url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
        ctx.config.plugins["updater"]["endpoints"] = {"http://updates.example/latest.json"};
        (void)builder.run(std::move(ctx));
      },
      ::testing::ExitedWithCode(101),
      "Failed to setup app: error encountered during setup hook: Error deserializing "
      "'plugins.updater' within your Keel configuration: The configured updater endpoint must "
      "use a secure protocol like `https`.\n$");
}

class CallOnLoad final : public shell::Plugin {
 public:
  std::string_view name() const override { return "call-on-load"; }
  std::string_view page_script() const override {
    return "setTimeout(() => window.__KEEL__.invoke('list_monitors'), 0);";
  }
};

TEST(StartUp, AnExceptionFromACommandOnTheMainThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        shell::Builder builder;
        builder.plugin(std::make_unique<CallOnLoad>());
        builder.invoke_handler(
            [](shell::Invoke&) -> bool { throw std::logic_error("lock found broken"); });
        builder.options(quiet_options());
        auto ctx = tarvok::build_app_context(tarvok::make_asset_table());
        ctx.config.windows.at(0).url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
        (void)builder.run(std::move(ctx));
      },
      ::testing::KilledBySignal(SIGABRT), "page call failed: lock found broken");
}

// ---- the product binary ----

#ifdef TARVOK_BINARY
// The top-level window of a process with that title, or None.
::Window find_window(Display* x, pid_t pid, const std::string& title) {
  Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(x), parent = 0, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      long owner = *reinterpret_cast<long*>(data);
      XFree(data);
      char* name = nullptr;
      if (owner == pid && XFetchName(x, children[i], &name) && name != nullptr) {
        XWindowAttributes attrs;
        if (title == name && XGetWindowAttributes(x, children[i], &attrs) &&
            attrs.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name);
      }
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST(ProductBinary, OpensTheMainWindowAndEndsWithZeroWhenItCloses) {
  std::string home = make_temp_dir();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const char* kv : {"XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="}) {
    env_strings.push_back(kv + home);
  }
  env_strings.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = TARVOK_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);

  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  ::Window w = 0;
  auto deadline = Clock::now() + 60s;
  while (w == 0 && Clock::now() < deadline) {
    w = find_window(x, pid, "Tarvok");
    if (w == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(w, 0u) << "no window titled Tarvok";
  XWindowAttributes attrs;
  XGetWindowAttributes(x, w, &attrs);
  EXPECT_EQ(attrs.width, 1280);
  EXPECT_EQ(attrs.height, 800);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x, w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 900);
  EXPECT_EQ(hints.min_height, 600);
  EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width < 32767);

  // Closing the last window ends the program with status 0.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &ev);
  XFlush(x);
  int status = 0;
  deadline = Clock::now() + 60s;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  XCloseDisplay(x);
  // The engine's helper processes may still be writing their journals here.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 6 && std::string(argv[1]) == "--page-child") return page_child(argv);
  // A private X server, unless this is a child that shares its parent's.
  std::unique_ptr<x11test::XvfbServer> xvfb;
  if (std::getenv("DISPLAY") == nullptr) {
    xvfb = std::make_unique<x11test::XvfbServer>(1920, 1080);
    if (!xvfb->running()) {
      std::fprintf(stderr, "%s\n", xvfb->error().c_str());
      return 1;
    }
    setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  }
  // Everything this process and its children start keeps its sockets and locks private; a
  // death-test child keeps its parent's directory.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i) {
    death_test_child |= std::string_view(argv[i]).starts_with("--gtest_internal_run_death_test");
  }
  std::string runtime;
  if (!death_test_child) {
    runtime = make_temp_dir();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // The application's web processes may still be writing into these: try again, never throw.
  for (const std::string& dir : {runtime, h != nullptr ? h->dir : std::string()}) {
    std::error_code error;
    for (int attempt = 0; !dir.empty() && attempt < 20; ++attempt) {
      std::filesystem::remove_all(dir, error);
      if (!error) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The application stays up to the end; leave before its display goes away under it.
  if (xvfb) xvfb->stop();
  std::_Exit(status);
}
