// The main window gets its page back by itself, in the real web view: a start while the server
// is down, a killed page process, one that keeps dying, an untrusted certificate. The program is
// the product's assembly with a test context whose web application is a loopback HTTPS server
// (a throwaway certificate the web view trusts); a second loopback server offers a certificate
// nobody trusts. Runs under its own X server and session bus (see CMakeLists.txt).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_backend.hpp"

// After gtest: Xlib defines None and Bool as macros.
#include "../x11/xvfb_fixture.hpp"
#include "support/program_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell::Json;

using testsupport::Certificate;
using testsupport::make_certificate;

using testsupport::make_temp_dir;
using testsupport::run_until;

// A loopback port that nothing listens on (yet).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Loopback servers on a thread of their own, at a port chosen beforehand: the web application
// (HTTPS), and in its place later a TLS listener whose certificate nobody trusts, which counts
// the connections made to it.
class Servers {
 public:
  Servers() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~Servers() {
    on_thread([this] {
      if (app_ != nullptr) g_object_unref(app_);
      if (untrusted_ != nullptr) {
        g_socket_service_stop(untrusted_);
        g_object_unref(untrusted_);
      }
      if (untrusted_cert_ != nullptr) g_object_unref(untrusted_cert_);
      return true;
    });
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool start_app(const Certificate& cert, int port) {
    return on_thread([&] {
      GError* error = nullptr;
      GTlsCertificate* tls =
          g_tls_certificate_new_from_files(cert.cert.c_str(), cert.key.c_str(), &error);
      if (tls == nullptr) return false;
      app_ = soup_server_new("tls-certificate", tls, nullptr);
      g_object_unref(tls);
      soup_server_add_handler(app_, nullptr, &Servers::on_request, this, nullptr);
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
      bool ok = soup_server_listen(app_, address, SOUP_SERVER_LISTEN_HTTPS, &error);
      g_object_unref(address);
      g_object_unref(loopback);
      g_clear_error(&error);
      return ok;
    });
  }

  void stop_app() {
    on_thread([&] {
      soup_server_disconnect(app_);
      g_object_unref(app_);
      app_ = nullptr;
      return true;
    });
  }

  void stop_untrusted() {
    on_thread([&] {
      if (untrusted_ != nullptr) {
        g_socket_service_stop(untrusted_);
        g_socket_listener_close(G_SOCKET_LISTENER(untrusted_));
        g_object_unref(untrusted_);
        untrusted_ = nullptr;
      }
      return true;
    });
  }

  bool start_untrusted(const Certificate& cert, int port) {
    return on_thread([&] {
      if (untrusted_cert_ != nullptr) g_object_unref(untrusted_cert_);
      untrusted_cert_ =
          g_tls_certificate_new_from_files(cert.cert.c_str(), cert.key.c_str(), nullptr);
      if (untrusted_cert_ == nullptr) return false;
      untrusted_ = g_socket_service_new();
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
      bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(untrusted_), address,
                                              G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                              nullptr, nullptr);
      g_object_unref(address);
      g_object_unref(loopback);
      if (!ok) return false;
      g_signal_connect(untrusted_, "incoming", G_CALLBACK(&Servers::on_untrusted), this);
      g_socket_service_start(untrusted_);
      return true;
    });
  }

  std::atomic<int> page_loads{0};
  std::atomic<int> untrusted_connections{0};

 private:
  bool on_thread(const std::function<bool()>& work) {
    struct Job {
      const std::function<bool()>* work;
      std::atomic<int> state{0};
    } job{&work};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->state = (*j->work)() ? 1 : 2;
          return G_SOURCE_REMOVE;
        },
        &job);
    while (job.state == 0) std::this_thread::sleep_for(1ms);
    return job.state == 1;
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer data) {
    auto* self = static_cast<Servers*>(data);
    if (std::string_view(path) != "/") {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    ++self->page_loads;
    static constexpr std::string_view kPage =
        "<!doctype html><title>Web application</title><body>web application</body>";
    soup_server_message_set_status(msg, 200, nullptr);
    // No connection is kept for later: once the server is stopped, nothing of it answers.
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Connection",
                                "close");
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage.data(),
                                     kPage.size());
  }

  // The handshake offers the untrusted certificate; the web view gives up on it.
  static gboolean on_untrusted(GSocketService*, GSocketConnection* connection, GObject*,
                               gpointer data) {
    auto* self = static_cast<Servers*>(data);
    ++self->untrusted_connections;
    GIOStream* tls =
        g_tls_server_connection_new(G_IO_STREAM(connection), self->untrusted_cert_, nullptr);
    if (tls == nullptr) return FALSE;
    g_tls_connection_handshake_async(
        G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr);
          g_io_stream_close(G_IO_STREAM(source), nullptr, nullptr);
          g_object_unref(source);
        },
        nullptr);
    return TRUE;
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  SoupServer* app_ = nullptr;
  GSocketService* untrusted_ = nullptr;
  GTlsCertificate* untrusted_cert_ = nullptr;
};

// The page may be gone meanwhile: the timeout bounds the wait.
std::string eval(WebKitWebView* view, const std::string& body,
                 std::chrono::milliseconds timeout = 2s) {
  return testsupport::eval(view, body, timeout);
}

// What the window shows: "<title>|<page API>|<address of the document>|<relay listening>". The
// relay answers "keel:hello" with "keel:ready" at once wherever it runs.
constexpr const char* kWhatIsShown = R"(
let relay = false;
document.addEventListener("keel:ready", () => { relay = true; });
document.dispatchEvent(new CustomEvent("keel:hello"));
if (document.readyState !== "complete") return "loading";
return [document.title, typeof window.__KEEL__, location.href, relay].join("|");)";

struct Harness : testsupport::ProgramRun {
  Certificate trusted;
  Certificate untrusted;
  Servers servers;
  int app_port = 0;
  bool serving = false;  // the web application listens at app_port
  std::string origin;
};
Harness* h = nullptr;

class Recovery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (h != nullptr) return;
    h = new Harness;
    h->dir = make_temp_dir();
    h->trusted = make_certificate(h->dir, "trusted");
    h->untrusted = make_certificate(h->dir, "untrusted");
    ASSERT_FALSE(h->trusted.cert.empty() || h->untrusted.cert.empty()) << "openssl failed";
    h->app_port = free_port();
    ASSERT_NE(h->app_port, 0);
    h->origin = "https://127.0.0.1:" + std::to_string(h->app_port);

    // The program starts while nothing listens at its address.
    shell::Builder builder = testsupport::counting_builder(h->own_calls);
    builder.options(testsupport::test_options(h->trusted));
    auto app = testsupport::start_program(
        builder, testsupport::context_on(h->origin, "/", "com.tarvok.desktop.e2e-recovery"), 30s);
    ASSERT_TRUE(app) << app.message();
    h->app = std::move(*app);
  }

  // The web application is served and the window shows it.
  static void serve() {
    ASSERT_NE(h->app, nullptr);
    if (!h->serving) {
      h->servers.stop_untrusted();
      ASSERT_TRUE(h->servers.start_app(h->trusted, h->app_port));
      h->serving = true;
    }
    ASSERT_TRUE(wait_for_shown(the_app_page));
  }

  static WebKitWebView* main_view() { return shell::gtk::web_view(*h->app, "main"); }

  static std::string shown() { return eval(main_view(), kWhatIsShown); }

  // Waits until the window shows what matches.
  static bool wait_for_shown(const std::function<bool(const std::string&)>& match,
                             std::chrono::milliseconds timeout = 40s) {
    std::string last;
    bool ok = run_until(
        [&] {
          last = shown();
          return match(last);
        },
        timeout);
    if (!ok) ADD_FAILURE() << "the window shows: " << last;
    return ok;
  }
  static bool the_app_page(const std::string& s) {
    return s == "Web application|object|" + h->origin + "/|true";
  }
  static bool the_error_page(const std::string& s) {
    return s == "Tarvok|undefined|keel-error://localhost/|false";
  }
  static std::string heading() {
    return eval(main_view(), "return document.querySelector('h1').textContent;");
  }

  // A page call from the window, answered or not.
  static std::string list_monitors() {
    return eval(main_view(), R"(
try {
  const monitors = await window.__KEEL__.invoke("list_monitors");
  return "answered " + monitors.length;
} catch (e) { return "rejected " + String(e); })",
                10s);
  }

  // SIGKILL to the page processes of this program (the one window has one).
  static int kill_page_processes() {
    int killed = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ppid ..."
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string comm = line.substr(open + 1, close - open - 1);
      const pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
      if (parent == getpid() && comm.rfind("WebKitWebProces", 0) == 0) {
        killed += ::kill(pid, SIGKILL) == 0;
      }
    }
    closedir(proc);
    return killed;
  }

  // Kills the page's process and waits for the window to show something else than that page.
  static void kill_and_wait_gone() {
    ASSERT_EQ(eval(main_view(), "window.__before = true; return 'marked';"), "marked");
    ASSERT_GT(kill_page_processes(), 0);
    ASSERT_TRUE(run_until([] {
      // A script sent while the page's process is gone may never answer.
      const std::string before = eval(main_view(), "return String(window.__before);", 1s);
      return before != "true" && before != "timeout";
    }));
  }
};

TEST_F(Recovery, AStartWhileTheServerIsDownShowsTheErrorPageThenTheAppWithoutAUserAction) {
  ASSERT_NE(h->app, nullptr);
  ASSERT_FALSE(h->serving) << "runs first, while nothing listens";
  // Nothing listens yet: the shell's own page, without the page API or the relay.
  ASSERT_TRUE(wait_for_shown(the_error_page));
  EXPECT_EQ(heading(), "Cannot connect to 127.0.0.1");
  EXPECT_EQ(webkit_web_view_get_uri(main_view()), h->origin + "/");
  // Whatever the error page sends reaches nothing.
  EXPECT_EQ(eval(main_view(), R"(document.dispatchEvent(new CustomEvent("keel:invoke",
    {detail: JSON.stringify([1, "set_shared_monitor", {x: 1, y: 1, width: 1, height: 1}])}));
return "sent";)"),
            "sent");

  serve();
  EXPECT_EQ(list_monitors(), "answered 1");
  // The call the error page sent never arrived: only the app page's reached the program.
  EXPECT_EQ(h->own_calls, 1);
}

TEST_F(Recovery, AKilledPageProcessIsReplacedAndThePageAnswersCalls) {
  serve();
  const int loads = h->servers.page_loads;
  kill_and_wait_gone();
  ASSERT_TRUE(wait_for_shown(the_app_page));
  EXPECT_EQ(h->servers.page_loads, loads + 1);
  EXPECT_EQ(list_monitors(), "answered 1");
}

TEST_F(Recovery, APageProcessKilledAgainAndAgainGetsTheErrorPageAndRetryBringsThePageBack) {
  serve();
  // Killed as soon as it is back, each time: after three ends in a row (the test above may have
  // made the first) the window stops reloading. However slow the machine, each end comes
  // within seconds of the one before.
  int kills = 0;
  int loads = 0;
  std::string now;
  while (kills < 3) {
    loads = h->servers.page_loads;
    kill_and_wait_gone();
    ++kills;
    ASSERT_TRUE(wait_for_shown([&](const std::string& s) {
      now = s;
      return the_app_page(s) || the_error_page(s);
    }));
    if (the_error_page(now)) break;
    EXPECT_EQ(h->servers.page_loads, loads + 1);
  }
  ASSERT_TRUE(the_error_page(now)) << "reloaded after " << kills << " ends in a row";
  EXPECT_GE(kills, 2);
  EXPECT_EQ(heading(), "The page stopped working");
  EXPECT_EQ(h->servers.page_loads, loads);

  // Retry is a navigation the shell stops and answers by loading the page.
  EXPECT_EQ(eval(main_view(), "document.getElementById('retry').click(); return 'pressed';"),
            "pressed");
  ASSERT_TRUE(wait_for_shown(the_app_page));
  EXPECT_EQ(h->servers.page_loads, loads + 1);
  EXPECT_EQ(list_monitors(), "answered 1");
}

TEST_F(Recovery, AnUntrustedCertificateIsNotTriedAgainByItself) {
  serve();
  // The application's own address now offers a certificate the web view does not trust.
  h->servers.stop_app();
  h->serving = false;
  ASSERT_TRUE(h->servers.start_untrusted(h->untrusted, h->app_port));
  webkit_web_view_reload(main_view());
  ASSERT_TRUE(wait_for_shown(the_error_page));
  EXPECT_EQ(heading(), "The connection is not secure");
  EXPECT_EQ(eval(main_view(), "return String(document.querySelectorAll('a').length);"), "1");
  const int attempts = h->servers.untrusted_connections;
  EXPECT_GT(attempts, 0);
  // Neither a pause several times the first one nor the network coming back tries it again.
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
  run_until([&] { return h->servers.untrusted_connections != attempts; }, 6s);
  EXPECT_EQ(h->servers.untrusted_connections, attempts);
  EXPECT_TRUE(the_error_page(shown()));

  // The user may ask again; it fails the same way.
  EXPECT_EQ(eval(main_view(),
                 "window.__before = true; document.getElementById('retry').click();"
                 " return 'pressed';"),
            "pressed");
  ASSERT_TRUE(run_until([&] { return h->servers.untrusted_connections > attempts; }));
  ASSERT_TRUE(wait_for_shown([](const std::string& s) {
    return the_error_page(s) &&
           eval(main_view(), "return String(window.__before);", 1s) == "undefined";
  }));
  EXPECT_EQ(heading(), "The connection is not secure");
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<x11test::XvfbServer> xvfb;
  if (std::getenv("DISPLAY") == nullptr) {
    xvfb = std::make_unique<x11test::XvfbServer>(1920, 1080);
    if (!xvfb->running()) {
      std::fprintf(stderr, "%s\n", xvfb->error().c_str());
      return 1;
    }
    setenv("DISPLAY", xvfb->display_name().c_str(), 1);
  }
  const std::string runtime = make_temp_dir();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::filesystem::remove_all(runtime);
  if (h != nullptr) std::filesystem::remove_all(h->dir);
  // The application stays up to the end; leave before its display goes away under it.
  if (xvfb) xvfb->stop();
  std::_Exit(status);
}
