// The application core on the in-memory backend: the whole page-call path (relay stamp against
// the view's address, access check, dispatch, reply), pushes on a page's channels, resource
// handles, windows and start-up, with no display.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "headless/headless_backend.hpp"
#include "shell/args.hpp"
#include "shell/builder.hpp"
#include "shell/task_runtime.hpp"
#include "support/headless_core.hpp"

namespace {

using shell::Json;
using shell::headless::HeadlessBackend;
using shell::headless::ReplyRecord;
using namespace std::chrono_literals;

// The address the headless window shows for the local page; tests compare against it and navigate
// back to it to replace the current document.
constexpr const char* kLocal = "keel://localhost/index.html";

using testsupport::local_grant;
using testsupport::remote_grant;

// A context with one window "main" on the local page; every command below is granted to it
// (and to https://app.example), own commands are checked.
shell::AppContext test_context() {
  // Each key below gets three grants: the local page in window main, the local page in window
  // second, and the remote origin in window main. Refusals for these keys therefore come from the
  // stamp or from dispatch, not from a missing grant.
  shell::AppContext ctx = testsupport::local_context({.identifier = "org.keel.core-test"});
  auto& table = ctx.access.resolved;
  // unserved and plugin:nobody|here are granted on purpose. Nothing serves them, which separates
  // 'not found' answers from ACL refusals.
  for (const char* key : {"echo", "later", "listen", "hold", "unanswered", "unserved",
                          "plugin:resources|close", "plugin:nobody|here"}) {
    table.allowed[key] = {local_grant({"main"}), local_grant({"second"}),
                          remote_grant("https://app.example", "main")};
  }
  return ctx;
}

class AppCoreTest : public testsupport::HeadlessCoreTest {
 protected:
  // The handler and setup step are registered before start, which opens the configured windows and
  // runs the setup step.
  void SetUp() override {
    shell::Builder builder;
    builder.invoke_handler([this](shell::Invoke& call) { return handle(call); });
    builder.setup([this](shell::AppHandle&) -> shell::Result<void> {
      ++setups;
      return {};
    });
    start(builder, test_context());
  }

  // The program's own commands.
  bool handle(shell::Invoke& call) {
    if (call.command == "echo") {
      // echo answers with its JSON payload unchanged; std::get throws if the payload is not JSON.
      call.resolver.resolve(std::get<Json>(call.payload));
    } else if (call.command == "later") {
      // Answered from a worker thread.
      shell::spawn_task([call = std::move(call)]() mutable { call.resolver.resolve("late"); });
    } else if (call.command == "listen") {
      // Three messages on the page's channel from a worker, then the answer.
      auto id = shell::read_number_arg(call, "onEvent");
      auto channel = call.app->channel(call, static_cast<std::uint64_t>(*id));
      if (!channel) {
        call.resolver.reject(Json(channel.message()));
        return true;
      }
      // Kept so tests can send on the channel after its page has navigated or closed, and see send
      // return false.
      channels.push_back(*channel);
      shell::spawn_task([call = std::move(call), channel = *channel]() mutable {
        // Sends {step: 1}, {step: 2} and {step: 3} before resolving null, so the reply can settle
        // before all pushes land; tests wait for the pushes separately.
        for (int i = 1; i <= 3; ++i) channel.send(Json{{"step", i}});
        call.resolver.resolve(nullptr);
      });
    } else if (call.command == "hold") {
      return hold(call);
    } else if (call.command == "unanswered") {
      // Stored without an answer so a test can resolve it after its page is gone.
      pending.push_back(std::move(call));
    } else {
      return false;
    }
    return true;
  }

  // Sends text as coming from the given window and document, with no explicit stamp; by default
  // the window is main and the document is doc-1.
  std::shared_ptr<ReplyRecord> call(const std::string& text, const char* window = "main",
                                    const char* document = "doc-1") {
    return backend_->call(window, text, document);
  }
  std::vector<shell::Channel> channels;
  // Calls taken by 'unanswered', each still holding its resolver.
  std::vector<shell::Invoke> pending;
  // Incremented by the setup step; expected to be 1 after start.
  int setups = 0;
};

TEST_F(AppCoreTest, StartsTheConfiguredWindowsThenTheSetupStep) {
  EXPECT_EQ(setups, 1);
  auto* main = backend_->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->address(), kLocal);
  EXPECT_TRUE(main->visible());
  EXPECT_NE(app_->get_window("main"), nullptr);
}

TEST_F(AppCoreTest, ThePageCallPathAnswersEveryMessage) {
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  };
  // Each message is the stamp, a newline, the document, a newline, then JSON [id, command, args],
  // and a reply is [id, ok, value]. Messages that cannot be read as a relay call get a 'refused:'
  // text instead of a reply array.
  const Case cases[] = {
      {"a granted call", "keel://localhost\nd\n[1,\"echo\",{\"a\":[1,2]}]",
       R"([1,true,{"a":[1,2]}])"},
      {"a stamp of another origin", "https://app.example\nd\n[2,\"echo\",{}]",
       R"([2,false,"Command echo not allowed by ACL"])"},
      {"an iframe's opaque stamp", "null\nd\n[3,\"echo\",{}]",
       R"([3,false,"Command echo not allowed by ACL"])"},
      {"a key without a grant", "keel://localhost\nd\n[4,\"list_all\",{}]",
       R"([4,false,"Command list_all not allowed by ACL"])"},
      {"granted but served by no one", "keel://localhost\nd\n[5,\"unserved\",{}]",
       R"([5,false,"Command unserved not found"])"},
      {"a facility that is not registered", "keel://localhost\nd\n[6,\"plugin:nobody|here\",{}]",
       R"([6,false,"Command plugin:nobody|here not found"])"},
      {"a command that is not a string", "keel://localhost\nd\n[7,2,{}]",
       R"([7,false,"invalid page call: the command is not a string"])"},
      {"no stamp", "[8,\"echo\",{}]", "refused: invalid page call: not a relay call"},
      {"not JSON", "keel://localhost\nd\nnot json", "refused: invalid page call: not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = backend_->send("main", c.message);
    EXPECT_EQ(settled(r), c.expected);
    // Every message, whether answered or refused, settles its record exactly once.
    EXPECT_EQ(r->settlements, 1);
  }
}

TEST_F(AppCoreTest, TheStampIsComparedWithTheAddressTheViewShows) {
  // The view now shows the remote origin, so a call stamped with that origin matches a grant for
  // window main.
  backend_->navigate_page("main", "https://app.example/meeting");
  EXPECT_EQ(settled(call(R"([1,"echo",7])")), "[1,true,7]");
  // Another port is another origin.
  backend_->navigate_page("main", "https://app.example:8443/");
  EXPECT_EQ(settled(call(R"([2,"echo",7])")), R"([2,false,"Command echo not allowed by ACL"])");
  // A stamp that claims the admitted origin from a page that is not on it.
  auto r = backend_->call("main", R"([3,"echo",7])", "d", std::string("https://app.example"));
  EXPECT_EQ(settled(r), R"([3,false,"Command echo not allowed by ACL"])");
  // The address read at each call counts, also when no navigation was reported in between.
  backend_->navigate_page("main", "https://app.example/meeting");
  EXPECT_EQ(settled(call(R"([4,"echo",7])")), "[4,true,7]");
  backend_->window("main")->navigate("https://evil.example/");
  r = backend_->call("main", R"([5,"echo",7])", "doc-1", std::string("https://app.example"));
  EXPECT_EQ(settled(r), R"([5,false,"Command echo not allowed by ACL"])");
  backend_->window("main")->navigate("https://app.example/other");
  EXPECT_EQ(settled(call(R"([6,"echo",7])")), "[6,true,7]");
}

TEST_F(AppCoreTest, AnswersMadeOnAWorkerThreadReachThePage) {
  // The answer comes from a task started by the handler, not from the handler's own thread.
  auto r = call(R"([9,"later",{}])");
  EXPECT_EQ(settled(r), R"([9,true,"late"])");
}

TEST_F(AppCoreTest, APageThatIsGoneGetsNoAnswer) {
  auto r = call(R"([1,"unanswered",{}])");
  ASSERT_EQ(pending.size(), 1u);
  // Navigating to the local page replaces document doc-1, so the stored resolver now belongs to a
  // page that no longer exists.
  backend_->navigate_page("main", kLocal);
  pending.front().resolver.resolve("too late");
  // Pending work is run before the check, so a late delivery would show.
  backend_->run_pending();
  EXPECT_FALSE(r->settled());
}

TEST_F(AppCoreTest, PushesArriveInOrderInTheDocumentThatOpenedTheChannel) {
  // A second window on the same local page, so a push that reached the wrong window would be seen.
  ASSERT_TRUE(app_->create_window([] {
    shell::WindowDefinition d;
    d.label = "second";
    d.url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
    return d;
  }()));
  // onEvent 3 becomes the channel id: each push reads [3, true, {step: n}] in document doc-A.
  auto r = call(R"([4,"listen",{"onEvent":3}])", "main", "doc-A");
  EXPECT_EQ(settled(r), "[4,true,null]");
  // Pushes come from the worker, so the backend runs until all three have arrived.
  backend_->run_until([&] { return backend_->window("main")->pushes().size() == 3; });
  const auto& pushes = backend_->window("main")->pushes();
  ASSERT_EQ(pushes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pushes[i].document, "doc-A");
    EXPECT_EQ(pushes[i].text, "[3,true,{\"step\":" + std::to_string(i + 1) + "}]");
  }
  EXPECT_TRUE(backend_->window("second")->pushes().empty());

  // The page navigates: its channel sends nothing more.
  ASSERT_EQ(channels.size(), 1u);
  // send reports whether the message could go out: true while the opening document is shown, false
  // once navigation has replaced it, and nothing more is pushed.
  EXPECT_TRUE(channels[0].send(Json("before")));
  backend_->navigate_page("main", kLocal);
  EXPECT_FALSE(channels[0].send(Json("after")));
  backend_->run_pending();
  EXPECT_EQ(backend_->window("main")->pushes().size(), 3u);

  // The window closes: the same.
  auto s = call(R"([5,"listen",{"onEvent":1}])", "second", "doc-B");
  EXPECT_EQ(settled(s), "[5,true,null]");
  backend_->close("second");
  EXPECT_FALSE(channels.back().send(Json("after close")));
}

TEST_F(AppCoreTest, ResourcesBelongToThePageThatMadeThem) {
  ASSERT_TRUE(app_->create_window([] {
    shell::WindowDefinition d;
    d.label = "second";
    d.url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
    return d;
  }()));
  // rid is spliced in as raw JSON text, so passing a quoted string exercises the type check.
  auto close = [&](const char* window, const std::string& rid) {
    return settled(call(R"([1,"plugin:resources|close",{"rid":)" + rid + "}]", window));
  };
  // The hold reply's third element is the resource id, kept as JSON text by dump. token's use
  // count rises by one for each held resource and falls as resources are released.
  std::string rid = Json::parse(settled(call(R"([1,"hold",{}])")))[2].dump();
  EXPECT_EQ(token.use_count(), 2);
  const std::string not_ours =
      R"([1,false,"resource id )" + rid + R"( is not a resource of this page"])";
  // The same id sent from window second is refused with the same text as an unknown id such as
  // 4000, so a page cannot tell another page's ids from absent ones.
  EXPECT_EQ(close("second", rid), not_ours);
  EXPECT_EQ(close("main", "4000"),
            R"([1,false,"resource id 4000 is not a resource of this page"])");
  EXPECT_EQ(close("main", "\"1\""),
            "[1,false,\"invalid args `rid` for command `plugin:resources|close`: invalid type: "
            "string \\\"1\\\", expected u32\"]");
  // Closing releases the resource, so the count is back to 1, and a second close of the same id is
  // refused.
  EXPECT_EQ(close("main", rid), "[1,true,null]");
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(close("main", rid), not_ours);

  // Navigating away and closing the window both release a page's resources.
  EXPECT_EQ(settled(call(R"([1,"hold",{}])")).rfind("[1,true,", 0), 0u);
  EXPECT_EQ(settled(call(R"([1,"hold",{}])", "second")).rfind("[1,true,", 0), 0u);
  // One resource in each window gives 1 + 2 = 3. Navigating main drops its resource, and closing
  // second drops the other.
  EXPECT_EQ(token.use_count(), 3);
  backend_->navigate_page("main", kLocal);
  EXPECT_EQ(token.use_count(), 2);
  backend_->close("second");
  EXPECT_EQ(token.use_count(), 1);
}

// ---- the window recovers its page by itself ----

constexpr const char* kApp = "https://app.example/meeting";

TEST_F(AppCoreTest, AFailedLoadShowsTheErrorPageAndIsTriedAgainAfterGrowingPauses) {
  auto* main = backend_->window("main");
  backend_->navigate_page("main", kApp);
  const int loads = main->navigations();
  // A refused load shows the error page, keeps the address and schedules a single retry after 2 s.
  backend_->fail_load("main", kApp, shell::LoadFailure::Refused);
  ASSERT_TRUE(main->error_page().has_value());
  EXPECT_NE(main->error_page()->find("Cannot connect to app.example"), std::string::npos);
  EXPECT_EQ(main->address(), kApp);
  EXPECT_EQ(backend_->waiting_pauses(), std::vector<std::chrono::milliseconds>{2s});

  // At 1999 ms nothing has reloaded; the last millisecond reaches the 2 s pause and reloads once.
  backend_->advance(1999ms);
  EXPECT_EQ(main->navigations(), loads);
  backend_->advance(1ms);
  EXPECT_EQ(main->navigations(), loads + 1);
  EXPECT_EQ(main->address(), kApp);

  // It fails again: a longer pause, which the network coming back cuts short.
  backend_->fail_load("main", kApp, shell::LoadFailure::Offline);
  // The second failure lengthens the pause from 2 s to 4 s; network_back retries at once instead
  // of waiting.
  EXPECT_EQ(backend_->waiting_pauses(), std::vector<std::chrono::milliseconds>{4s});
  backend_->network_back();
  EXPECT_EQ(main->navigations(), loads + 2);
  EXPECT_FALSE(main->error_page().has_value());

  // The page shows: the pause that was cut short tries nothing more.
  backend_->navigate_page("main", kApp);
  const int shown = main->navigations();
  // Once the page has loaded, neither the old timer nor a later network_back reloads it.
  backend_->advance(10min);
  EXPECT_EQ(main->navigations(), shown);
  backend_->network_back();
  EXPECT_EQ(main->navigations(), shown);
}

TEST_F(AppCoreTest, AnInsecureConnectionIsTriedAgainOnlyWhenTheUserAsks) {
  auto* main = backend_->window("main");
  const int loads = main->navigations();
  // An insecure connection schedules no retry. Time passing and the network coming back leave the
  // load count alone; only press_retry reloads.
  backend_->fail_load("main", kApp, shell::LoadFailure::Insecure);
  ASSERT_TRUE(main->error_page().has_value());
  EXPECT_NE(main->error_page()->find("not secure"), std::string::npos);
  backend_->network_back();
  backend_->advance(10min);
  EXPECT_EQ(main->navigations(), loads);
  backend_->press_retry("main");
  EXPECT_EQ(main->navigations(), loads + 1);
  EXPECT_EQ(main->address(), kApp);
  // Retry is for the error page alone.
  backend_->navigate_page("main", kApp);
  const int shown = main->navigations();
  backend_->press_retry("main");
  EXPECT_EQ(main->navigations(), shown);
}

TEST_F(AppCoreTest, AnEndedPageProcessIsReloadedAndItsPageLetGo) {
  auto* main = backend_->window("main");
  auto waiting = call(R"([1,"unanswered",{}])");
  std::string rid = Json::parse(settled(call(R"([2,"hold",{}])")))[2].dump();
  EXPECT_EQ(settled(call(R"([3,"listen",{"onEvent":3}])")), "[3,true,null]");
  ASSERT_EQ(token.use_count(), 2);
  const int loads = main->navigations();

  // Ending the page process reloads the window once, at the local start address, with no error
  // page.
  backend_->end_process("main");
  EXPECT_EQ(main->navigations(), loads + 1);
  EXPECT_EQ(main->address(), kLocal);
  EXPECT_FALSE(main->error_page().has_value());
  // What the dead page held is let go; its answer, when it comes, reaches nothing.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(channels.back().send(Json("after")));
  ASSERT_EQ(pending.size(), 1u);
  pending.front().resolver.resolve("too late");
  backend_->run_pending();
  EXPECT_FALSE(waiting->settled());
  // The new page is served as any page.
  EXPECT_EQ(settled(call(R"([4,"echo",5])", "main", "doc-2")), "[4,true,5]");
}

TEST_F(AppCoreTest, APageProcessThatKeepsEndingGetsTheErrorPageNotALoop) {
  auto* main = backend_->window("main");
  backend_->navigate_page("main", kApp);
  const int loads = main->navigations();
  // Three ends 3 s apart: the first two each reload (loads + 2), and the third shows the error
  // page instead of reloading again.
  backend_->end_process("main");
  backend_->advance(3s);
  backend_->end_process("main");
  backend_->advance(3s);
  backend_->end_process("main");
  EXPECT_EQ(main->navigations(), loads + 2);
  ASSERT_TRUE(main->error_page().has_value());
  EXPECT_NE(main->error_page()->find("stopped working"), std::string::npos);
  backend_->advance(10min);
  backend_->network_back();
  // Neither time nor the network restarts the page; only press_retry reloads it, at the remote
  // address.
  EXPECT_EQ(main->navigations(), loads + 2);
  backend_->press_retry("main");
  EXPECT_EQ(main->navigations(), loads + 3);
  EXPECT_EQ(main->address(), kApp);

  // Ends far apart are each reloaded.
  for (int i = 0; i < 4; ++i) {
    backend_->advance(1min);
    backend_->end_process("main");
  }
  EXPECT_EQ(main->navigations(), loads + 7);
  EXPECT_FALSE(main->error_page().has_value());
}

TEST_F(AppCoreTest, ATryThatComesAfterItsWindowClosedDoesNothing) {
  ASSERT_TRUE(app_->create_window([] {
    shell::WindowDefinition d;
    d.label = "second";
    d.url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
    return d;
  }()));
  // The failed load leaves a retry pending for window second. Once that window is closed, neither
  // the timer nor network_back may reopen it.
  backend_->fail_load("second", kApp, shell::LoadFailure::TimedOut);
  backend_->close("second");
  backend_->advance(1min);
  backend_->network_back();
  EXPECT_EQ(app_->get_window("second"), nullptr);
  EXPECT_NE(app_->get_window("main"), nullptr);
}

TEST_F(AppCoreTest, ClosingTheLastWindowEndsTheApplicationWithZero) {
  // main is the only window, so closing it ends the application with exit code 0.
  backend_->close("main");
  EXPECT_EQ(app_->get_window("main"), nullptr);
  EXPECT_EQ(app_->exit_code(), 0);
}

}  // namespace
