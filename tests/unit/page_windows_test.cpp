// Windows a page opens through the application core: the label, the address and the cap are
// checked before anything opens; the new window runs the page scripts with the rights of its
// label; closing it lets go of what its page held, its event listeners among them. Events
// between the windows' pages travel over their channels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_core.hpp"
#include "areas/event_bus.hpp"
#include "headless/headless_backend.hpp"
#include "shell/builder.hpp"
#include "support/headless_core.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;
using shell::headless::ReplyRecord;

shell::AppContext test_context() {
  shell::AppContext ctx = testsupport::local_context({.identifier = "org.keel.page-windows"});
  shell::WindowDefinition home;
  home.label = "https-home";
  home.url =
      shell::WindowUrl{shell::WindowUrl::External{*shell::parse_url("https://app.example/")}};
  home.create = false;
  ctx.config.windows.push_back(home);
  auto& table = ctx.access.resolved;
  for (const char* key :
       {"hold", "plugin:webview|create_webview_window", "plugin:webview|webview_close",
        "plugin:window|title", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
        "plugin:event|emit_to", "plugin:app|register_listener"}) {
    // One grant for both labels, as one capability gives them.
    table.allowed[key] = {testsupport::local_grant({"main", "meeting-*"})};
  }
  // The marker lets a test find these scripts among a window's injected scripts.
  ctx.page_api_scripts = std::vector<std::string_view>{"/* the page API */"};
  return ctx;
}

class PageWindows : public testsupport::HeadlessCoreTest {
 protected:
  void SetUp() override {
    shell::Builder builder;
    // The handler takes only the command hold and returns false for every other, which the tests
    // still see answered by the core.
    builder.invoke_handler(
        [this](shell::Invoke& call) { return call.command == "hold" && hold(call); });
    start(builder, test_context());
  }

  // The answer's value, or its error text prefixed "error: ".
  std::string call(const char* window, const std::string& key, const Json& args,
                   const char* document = "doc-1") {
    // Each call carries a fresh id from id_, which counts up through the whole test.
    Json text = Json::array({++id_, key, args});
    auto r = backend_->call(window, text.dump(), document);
    const std::string reply_text = settled(r);
    // With no answer recorded, the settled text is returned as it is, without parsing.
    if (!r->answer) return reply_text;
    Json reply = Json::parse(reply_text);
    // The reply is [id, ok, value]: on success the value's JSON text, on failure the error string
    // after "error: ", so tests compare plain strings.
    return reply[1].get<bool>() ? reply[2].dump() : "error: " + reply[2].get<std::string>();
  }
  std::string open(const Json& args, const char* from = "main") {
    // Opening goes over the page channel like any call, from main unless another window is named.
    return call(from, "plugin:webview|create_webview_window", args);
  }

  int id_ = 0;
};

TEST_F(PageWindows, OpenOnlyWithAGoodLabelAndAHomeAddress) {
  struct Case {
    Json args;
    bool opens;
  };
  // meeting-a_B-9 passes while an empty suffix, one of 65 characters, one with a dot, main and
  // another prefix are refused. A relative url such as index.html becomes the local keel page, a
  // keel url is kept, and https passes only for the home origin at its default port; an already
  // open label and an option of the wrong type are refused.
  const Case cases[] = {
      {{{"label", "meeting-a_B-9"}, {"url", "https://app.example/m/1"}}, true},
      {{{"label", "meeting-local"}, {"url", "index.html"}}, true},
      {{{"label", "meeting-scheme"}, {"url", "keel://localhost/index.html"}}, true},
      {{{"label", "meeting-a_B-9"}, {"url", "index.html"}}, false},  // open already
      {{{"label", "meeting-"}}, false},
      {{{"label", "meeting-" + std::string(65, 'a')}}, false},
      {{{"label", "meeting-a.b"}}, false},
      {{{"label", "main"}}, false},
      {{{"label", "other-1"}}, false},
      {{{"label", "meeting-port"}, {"url", "https://app.example:8443/"}}, false},
      {{{"label", "meeting-http"}, {"url", "http://app.example/"}}, false},
      {{{"label", "meeting-other"}, {"url", "https://other.example/"}}, false},
      {{{"label", "meeting-file"}, {"url", "file:///etc/passwd"}}, false},
      {{{"label", "meeting-bad"}, {"options", {{"width", "wide"}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string label = c.args["label"];
    // The duplicate case finds its window open already, so only labels new to the loop check that
    // a window appears exactly when the open succeeds.
    const bool existed = backend_->window(label) != nullptr;
    std::string answer = open(c.args);
    EXPECT_EQ(answer == "null", c.opens) << answer;
    if (!existed) {
      EXPECT_EQ(backend_->window(label) != nullptr, c.opens);
    }
  }
  auto* opened = backend_->window("meeting-a_B-9");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->address(), "https://app.example/m/1");
  EXPECT_EQ(backend_->window("meeting-local")->address(), "keel://localhost/index.html");
  // The page scripts, and the rights of its label.
  EXPECT_NE(opened->scripts().main_world.find("/* the page API */"), std::string::npos);
  // With meeting-local showing the local page, its hold call succeeds, so the label's grant
  // applies in the new window.
  backend_->navigate_page("meeting-local", "keel://localhost/index.html");
  EXPECT_EQ(call("meeting-local", "hold", Json::object()), "1");
}

TEST_F(PageWindows, AtMostEightAreOpenAtOnce) {
  // Eight opens succeed; the ninth is refused and creates nothing.
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(open({{"label", "meeting-" + std::to_string(i)}}), "null") << i;
  }
  EXPECT_EQ(open({{"label", "meeting-9"}}), "error: at most 8 windows may be open at once");
  EXPECT_EQ(backend_->window("meeting-9"), nullptr);
  // A meeting window may close itself; then there is room again.
  EXPECT_EQ(call("meeting-3", "plugin:webview|webview_close", Json::object()), "null");
  backend_->run_pending();
  EXPECT_EQ(backend_->window("meeting-3"), nullptr);
  // The freed slot is used from meeting-4, so a meeting window may open another.
  EXPECT_EQ(open({{"label", "meeting-9"}}, "meeting-4"), "null");
}

TEST_F(PageWindows, ClosingLetsGoOfWhatItsPageHeld) {
  ASSERT_EQ(open({{"label", "meeting-1"}}), "null");
  // The test expects hold to leave the page holding token: its use count goes from 1 to 2, and
  // back to 1 once the window is gone.
  ASSERT_EQ(call("meeting-1", "hold", Json::object()), "1");
  EXPECT_EQ(token.use_count(), 2);
  EXPECT_EQ(call("main", "plugin:webview|webview_close", {{"label", "meeting-1"}}), "null");
  backend_->run_pending();
  EXPECT_EQ(backend_->window("meeting-1"), nullptr);
  EXPECT_EQ(app_->get_window("meeting-1"), nullptr);
  EXPECT_EQ(token.use_count(), 1);
  // Closing one window of several sets no exit code.
  EXPECT_FALSE(app_->exit_code().has_value());
  EXPECT_EQ(call("main", "plugin:webview|webview_close", {{"label", "meeting-1"}}),
            "error: no window with the label meeting-1");
  // A backend without native window state answers so, and changes nothing.
  EXPECT_EQ(call("main", "plugin:window|title", Json::object()),
            "error: the window's state is not available on this platform");
}

// The events a window's page heard: the pushes on channel 7 of document "doc-1", as
// "<event>:<payload>".
std::vector<std::string> heard(const shell::headless::HeadlessWindow* window) {
  std::vector<std::string> out;
  if (window == nullptr) return out;
  for (const auto& push : window->pushes()) {
    Json reply = Json::parse(push.text);
    // Pushes on other channels are skipped; 7 is the handler number every listener in these tests
    // registers with.
    if (reply[0] != 7) continue;
    out.push_back(reply[2]["event"].get<std::string>() + ":" + reply[2]["payload"].dump());
  }
  return out;
}

TEST_F(PageWindows, EventsReachTheListenersOfEveryWindowOrOne) {
  ASSERT_EQ(open({{"label", "meeting-1"}, {"url", "index.html"}}), "null");
  // Listener ids come from one counter shared by all pages and by register_listener: main gets 1,
  // meeting-1 gets 2, the window-destroyed registration 3.
  const std::string main_id =
      call("main", "plugin:event|listen", {{"event", "ping"}, {"handler", 7}});
  ASSERT_EQ(call("meeting-1", "plugin:event|listen", {{"event", "ping"}, {"handler", 7}}), "2");
  ASSERT_EQ(call("main", "plugin:app|register_listener",
                 {{"event", "keel://window-destroyed"}, {"handler", 7}}),
            "3");
  ASSERT_EQ(main_id, "1");

  struct Case {
    const char* from;
    const char* key;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"meeting-1", "emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}, "null"},
      {"main", "emit_to", {{"target", "meeting-1"}, {"event", "ping"}, {"payload", 2}}, "null"},
      {"main",
       "emit_to",
       {{"target", "elsewhere"}, {"event", "ping"}},
       "error: invalid args `target` for command `plugin:event|emit_to`: this call may not reach "
       "the window string \"elsewhere\""},
      {"main",
       "emit",
       {{"event", "keel://window-destroyed"}, {"payload", {{"label", "main"}}}},
       ""},
      {"main", "emit", {{"event", "bad name"}}, ""},
      {"main", "emit", {{"event", "ping"}, {"payload", std::string(1024 * 1024, 'x')}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump().substr(0, 200));
    std::string answer = call(c.from, std::string("plugin:event|") + c.key, c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
  }
  // Deliveries are queued, so the pushes show up only after run_pending.
  backend_->run_pending();
  // main heard only the first ping, since emit_to went to meeting-1 alone.
  EXPECT_EQ(heard(backend_->window("main")), std::vector<std::string>{R"(ping:{"n":1})"});
  EXPECT_EQ(heard(backend_->window("meeting-1")),
            (std::vector<std::string>{R"(ping:{"n":1})", "ping:2"}));

  // Unlistened, main hears no more; a listener of another page is not this page's to remove.
  EXPECT_EQ(call("meeting-1", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", 1}}),
            "error: this page has no listener 1 for the event ping");
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", 1}}), "null");
  // Closing meeting-1 takes its listener with it, and the shell tells main.
  EXPECT_EQ(call("meeting-1", "plugin:webview|webview_close", Json::object()), "null");
  backend_->run_pending();
  // main's listener is gone and meeting-1 is closed, so this ping reaches no one, and main hears
  // only the window-destroyed event naming meeting-1.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "ping"}, {"payload", 3}}), "null");
  backend_->run_pending();
  EXPECT_EQ(heard(backend_->window("main")),
            (std::vector<std::string>{R"(ping:{"n":1})",
                                      R"(keel://window-destroyed:{"label":"meeting-1"})"}));
  auto& events = dynamic_cast<shell::AppCore&>(*app_).events();
  // The event registry keeps nothing for page 0 and holds listener 2 for ping under none of pages
  // 1 to 7.
  EXPECT_EQ(events.count_for_page(0), 0u);
  for (std::uint64_t page = 1; page < 8; ++page) EXPECT_FALSE(events.has(2, "ping", page));
}

TEST_F(PageWindows, APageHoldsAtMost256Listeners) {
  // 256 listens succeed in one document and the 257th is refused.
  for (int i = 0; i < 256; ++i) {
    ASSERT_FALSE(
        call("main", "plugin:event|listen", {{"event", "e"}, {"handler", 7}}).starts_with("error"))
        << i;
  }
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "e"}, {"handler", 7}}),
            "error: a page holds at most 256 event listeners");
  // A new document starts with none.
  backend_->navigate_page("main", "keel://localhost/index.html");
  EXPECT_FALSE(call("main", "plugin:event|listen", {{"event", "e"}, {"handler", 7}}, "doc-2")
                   .starts_with("error"));
}

}  // namespace
