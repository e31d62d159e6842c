// The page channel and start-up against a bare web view, each pair measured in the same run.
//  1. page -> native -> page round trip of inject_input (fake OS backend) beside a bare
//     script-message echo: same engine settings, same page, alternating blocks in one process;
//     a third side, the relay floor, runs the shell's own page scripts and relay (two script
//     worlds, events between them, the channel's web-process module) against a native side that
//     only answers: what the page side of the design costs by itself, so that the shell's own
//     native work shows apart;
//  2. exec -> "main" mapped and exec -> first page-API call beside a bare window loading the
//     same local page; 3. the UI process's RSS at that moment.
// Runs under its own X server: without $DISPLAY it starts itself again under xvfb-run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel_text.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "gtk_backend.hpp"
#include "os/fake.hpp"
#include "page_relay.hpp"
#include "shell/page_api.hpp"
#include "src/lib/dispatch.hpp"
#include "src/lib/run.hpp"
#include "src/screen/screen_state.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBlock = 1001;  // 1,000 intervals between 1,001 arrivals
constexpr int kBlocks = 12;   // per side and run: 12,000 calls each
constexpr int kRuns = 5;      // runs in one page, so the later ones see a long-lived page
constexpr int kStarts = 8;    // start-ups per side

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 60s) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (cond()) return true;
    if (Clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
}

std::string eval(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        if (v != nullptr) {
          gchar* s = jsc_value_to_string(v);
          o->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          o->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        o->done = true;
      },
      &out);
  if (!run_until([&] { return out.done; })) {
    std::fprintf(stderr, "script timed out\n");
    std::exit(1);
  }
  return out.text;
}

void settings_like_the_shell(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

// When each call reached the native side. One loop iteration of the page is one round trip, so
// the time between consecutive arrivals is the round trip (the page's clock is coarsened to 1 ms).
std::vector<double> g_arrivals;

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
  g_arrivals.push_back(monotonic_ms());
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

// The relay floor's native side: the id that leads the call text, answered with null at once.
gboolean on_floor(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), shell::gtk::kChannelCall) != 0) {
    return FALSE;
  }
  g_arrivals.push_back(monotonic_ms());
  std::string_view all =
      shell::gtk::read_channel_bytes(webkit_user_message_get_parameters(message)).value_or("");
  std::size_t call = all.find('\n', all.find('\n') + 1) + 1;
  std::size_t comma = all.find(',', call);
  std::string answer = "[" + std::string(all.substr(call + 1, comma - call - 1)) + ",true,null]";
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(shell::gtk::kChannelAnswer, shell::gtk::channel_bytes(answer)));
  return TRUE;
}

// The transport of the shell's relay on this engine, through the channel's web-process module.
constexpr const char* kFloorTransport = R"JS(function (documentId, deliver, fail) {
  const send = window.__keelSend;
  return function (message, call) {
    send(message, deliver, fail, call);
  };
})JS";

// Runs one block of a loop and answers its round trips.
std::vector<double> block(WebKitWebView* view, const char* loop) {
  g_arrivals.clear();
  eval(view, loop);
  std::vector<double> out;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i) {
    out.push_back(g_arrivals[i] - g_arrivals[i - 1]);
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

shell::AppContext local_page_context() {
  shell::AppContext ctx = tarvok::build_app_context(tarvok::make_asset_table());
  ctx.config.identifier = "com.tarvok.desktop.bench";
  ctx.config.windows.at(0).url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
  return ctx;
}

shell::ShellOptions bench_options() {
  shell::ShellOptions options;
  options.ephemeral = true;
  options.hardware_acceleration = false;
  return options;
}

// ---- 1: round trip ----

constexpr const char* kShellLoop = R"(
const n = %d, args = {event: {kind: "move", x: 0.5, y: 0.5}};
for (let i = 0; i < n; i++) await window.__KEEL__.invoke("inject_input", args);
return "done";)";

// The floor: the same call text to a main-world handler that answers with it at once.
constexpr const char* kEchoLoop = R"(
const n = %d, handler = window.webkit.messageHandlers.echo;
const args = {event: {kind: "move", x: 0.5, y: 0.5}};
for (let i = 0; i < n; i++) {
  JSON.parse(await handler.postMessage(JSON.stringify([i + 1, "inject_input", args])));
}
return "done";)";

// A web view with the shell's settings in a window of its own, the main window's size; neither
// shown nor loading yet.
WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* content,
                             GtkWidget** window) {
  WebKitSettings* settings = webkit_settings_new();
  settings_like_the_shell(settings);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(*window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(*window), GTK_WIDGET(view));
  return view;
}

// A web view of the shell's web context (so the same local page), shown, loading the local page.
WebKitWebView* open_local_page(WebKitWebContext* context, WebKitUserContentManager* content) {
  GtkWidget* window = nullptr;
  WebKitWebView* view = new_page_view(context, content, &window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "keel://localhost/index.html");
  return view;
}

void round_trip() {
  os::FakeBackend fake;
  fake.set_screen(1920, 1080, os::RECT{0, 0, 1920, 1080});
  fake.add_monitor({os::RECT{0, 0, 1920, 1080}, os::RECT{0, 0, 1920, 1040}, true});
  os::set_backend(&fake);

  std::string runtime = std::filesystem::temp_directory_path() / "keel-bench-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) std::exit(1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  shell::Builder builder = tarvok::assemble_builder();
  builder.options(bench_options());
  builder.invoke_handler([](shell::Invoke& call) {
    g_arrivals.push_back(monotonic_ms());
    return tarvok::dispatch_command(call);
  });
  auto app = builder.build(local_page_context());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.message().c_str());
    std::exit(1);
  }
  run_until([&] { return (*app)->ready(); });
  WebKitWebView* shell_view = shell::gtk::web_view(**app, "main");

  // The bare web view: no relay.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  WebKitWebView* bare = open_local_page(shell::gtk::web_context(**app), content);

  // The relay floor: the shell's page scripts and relay, a native side that only answers.
  WebKitUserContentManager* floor_content = webkit_user_content_manager_new();
  std::string page_api;
  for (std::string_view script : shell::page_api_scripts()) {
    page_api.append(script);
    page_api += '\n';
  }
  WebKitUserScript* api =
      webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  const std::string relay_text = shell::page_relay_script(kFloorTransport);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, shell::gtk::kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(floor_content, relay);
  webkit_user_content_manager_add_script(floor_content, api);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(api);
  WebKitWebView* floor = open_local_page(shell::gtk::web_context(**app), floor_content);
  g_signal_connect(floor, "user-message-received", G_CALLBACK(on_floor), nullptr);

  for (WebKitWebView* v : {shell_view, bare, floor}) {
    run_until([&] { return eval(v, "return document.readyState;") == "complete"; });
  }
  char shell_loop[2048];
  char echo_loop[2048];
  std::snprintf(shell_loop, sizeof shell_loop, kShellLoop, kBlock);
  std::snprintf(echo_loop, sizeof echo_loop, kEchoLoop, kBlock);
  // Warm every path before measuring.
  eval(shell_view, shell_loop);
  eval(bare, echo_loop);
  eval(floor, shell_loop);

  // Each run alternates the sides block by block, the one going first changing every block, so
  // that drift and collector work left over by one side fall on all. The run-to-run spread of a
  // p99 is wide: every run is printed, and the verdict is the median of the runs' ratios.
  enum Side { kEcho, kFloor, kShell, kSides };
  std::vector<double> p50_ratios[kSides];
  std::vector<double> p99_ratios[kSides];
  std::printf(
      "1. page -> native -> page round trip, %d runs of %d calls each side, alternating "
      "blocks of %d\n",
      kRuns, kBlocks * (kBlock - 1), kBlock - 1);
  std::printf(
      "   run   floor p50    p99   relay floor p50    p99   shell p50    p99   ratio p50    p99"
      "   (shell and relay floor against the floor)\n");
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> times[kSides];
    for (int b = 0; b < kBlocks; ++b) {
      for (int k = 0; k < kSides; ++k) {
        const int side = (b + k) % kSides;
        std::vector<double> t = side == kEcho    ? block(bare, echo_loop)
                                : side == kFloor ? block(floor, shell_loop)
                                                 : block(shell_view, shell_loop);
        times[side].insert(times[side].end(), t.begin(), t.end());
        fake.clear_batches();
      }
    }
    double p50[kSides];
    double p99[kSides];
    for (int side = 0; side < kSides; ++side) {
      p50[side] = percentile(times[side], 0.5);
      p99[side] = percentile(times[side], 0.99);
      p50_ratios[side].push_back(p50[side] / p50[kEcho]);
      p99_ratios[side].push_back(p99[side] / p99[kEcho]);
    }
    std::printf(
        "   %3d  %7.3f %7.3f         %7.3f %7.3f   %7.3f %7.3f   %6.2fx %6.2fx   relay floor "
        "%.2fx %.2fx (ms)\n",
        run + 1, p50[kEcho], p99[kEcho], p50[kFloor], p99[kFloor], p50[kShell], p99[kShell],
        p50[kShell] / p50[kEcho], p99[kShell] / p99[kEcho], p50[kFloor] / p50[kEcho],
        p99[kFloor] / p99[kEcho]);
    std::fflush(stdout);
  }
  std::printf("   median of the runs' ratios          p50 %7.2fx     p99 %7.2fx\n",
              median(p50_ratios[kShell]), median(p99_ratios[kShell]));
  std::printf("   the relay floor's, the same way     p50 %7.2fx     p99 %7.2fx\n",
              median(p50_ratios[kFloor]), median(p99_ratios[kFloor]));
  std::fflush(stdout);
  os::set_backend(nullptr);
  std::filesystem::remove_all(runtime);
}

// ---- 2 and 3: start-up and RSS, in child processes ----

struct StartFigures {
  double mapped_ms = 0;      // after exec
  double first_call_ms = 0;  // after exec
  double rss_mib = 0;        // UI process, at the first call
};

double g_exec_at = 0;  // monotonic ms, passed by the parent
double g_mapped_at = 0;

void report_and_exit(double first_call_at) {
  std::printf("%.3f %.3f %.1f\n", g_mapped_at - g_exec_at, first_call_at - g_exec_at,
              static_cast<double>(rss_kib()) / 1024.0);
  std::fflush(stdout);
  std::_Exit(0);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  if (g_mapped_at == 0) g_mapped_at = monotonic_ms();
  return FALSE;
}

// The product's start-up: run's assembly, the context built on its thread, setup_app with the
// tray; the main window loads the local page, whose first page-API call ends the run.
class ProbePlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "probe"; }
  std::string_view page_script() const override {
    // After the document-start scripts of every world, the channel's relay included.
    return "setTimeout(() => window.__KEEL__.invoke('list_monitors'), 0);";
  }
};

int start_shell_child() {
  shell::Builder builder = tarvok::assemble_builder();
  builder.plugin(std::make_unique<ProbePlugin>());
  builder.invoke_handler([](shell::Invoke& call) {
    report_and_exit(monotonic_ms());
    return tarvok::dispatch_command(call);
  });
  builder.options(bench_options());
  builder.setup([](shell::AppHandle& app) -> shell::Result<void> {
    GtkWindow* main = shell::gtk::gtk_window(dynamic_cast<shell::Application&>(app), "main");
    g_signal_connect(main, "map-event", G_CALLBACK(on_mapped), nullptr);
    return tarvok::setup_app(app);
  });
  shell::AppContext ctx = tarvok::build_context_on_thread(
      [](shell::AssetTable assets) {
        shell::AppContext c = tarvok::build_app_context(std::move(assets));
        c.config.identifier = "com.tarvok.desktop.bench";
        c.config.windows.at(0).url = shell::WindowUrl{shell::WindowUrl::Local{"index.html"}};
        return c;
      },
      tarvok::make_asset_table());
  shell::Error error = builder.run(std::move(ctx));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

shell::AssetTable* g_bare_assets = nullptr;

void serve_bare(WebKitURISchemeRequest* request, gpointer) {
  auto page = g_bare_assets->get("/index.html");
  GBytes* bytes = g_bytes_new(page->data(), page->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_probe(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  report_and_exit(monotonic_ms());
  return TRUE;
}

// A bare window: one web view loading the same page from the same table, one handler.
int start_bare_child() {
  static shell::AssetTable assets = tarvok::make_asset_table();
  g_bare_assets = &assets;
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "keel", serve_bare, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "keel");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_probe),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      "setTimeout(() => window.webkit.messageHandlers.probe.postMessage('x'), 0);",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* window = nullptr;
  WebKitWebView* view = new_page_view(context, content, &window);
  gtk_window_set_title(GTK_WINDOW(window), "Tarvok");
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  webkit_web_view_load_uri(view, "keel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

std::string g_self;

StartFigures start_once(const char* mode) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  std::string runtime = std::filesystem::temp_directory_path() / "keel-bench-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) std::exit(1);
  char exec_at[64];
  double now = monotonic_ms();
  std::snprintf(exec_at, sizeof exec_at, "%.3f", now);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("XDG_RUNTIME_DIR=" + runtime);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string m = mode;
  char* argv[] = {g_self.data(), m.data(), exec_at, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n = 0;
  // Up to the line only: the web view's helper processes inherit the pipe and may outlive the
  // child for a moment.
  while (text.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(runtime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", mode, status);
  }
  StartFigures f;
  if (std::sscanf(text.c_str(), "%lf %lf %lf", &f.mapped_ms, &f.first_call_ms, &f.rss_mib) != 3) {
    std::fprintf(stderr, "%s gave no figures: %s\n", mode, text.c_str());
    std::exit(1);
  }
  return f;
}

void start_up() {
  std::vector<double> shell_map, shell_call, shell_rss, bare_map, bare_call, bare_rss;
  start_once("--bare-child");  // warm the file cache for both
  start_once("--shell-child");
  for (int i = 0; i < kStarts; ++i) {
    StartFigures b = start_once("--bare-child");
    bare_map.push_back(b.mapped_ms);
    bare_call.push_back(b.first_call_ms);
    bare_rss.push_back(b.rss_mib);
    StartFigures s = start_once("--shell-child");
    shell_map.push_back(s.mapped_ms);
    shell_call.push_back(s.first_call_ms);
    shell_rss.push_back(s.rss_mib);
  }
  std::printf("2. start-up, median of %d alternating runs each (exec -> ...)\n", kStarts);
  std::printf("   bare window      mapped %7.1f ms   first script message %7.1f ms\n",
              median(bare_map), median(bare_call));
  std::printf("   tarvok shell     mapped %7.1f ms   first page-API call  %7.1f ms\n",
              median(shell_map), median(shell_call));
  std::printf("   ratio            mapped %7.2fx     first call           %7.2fx\n",
              median(shell_map) / median(bare_map), median(shell_call) / median(bare_call));
  std::printf("3. UI process RSS at the first call, median\n");
  std::printf("   bare window %7.1f MiB   tarvok shell %7.1f MiB   ratio %5.2fx\n",
              median(bare_rss), median(shell_rss), median(shell_rss) / median(bare_rss));
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 3 && std::string_view(argv[1]).rfind("--", 0) == 0) {
    g_exec_at = std::strtod(argv[2], nullptr);
    std::string mode = argv[1];
    if (mode == "--shell-child") return start_shell_child();
    if (mode == "--bare-child") return start_bare_child();
    return 2;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    // A private X server and session bus for the whole run.
    std::vector<std::string> args = {"dbus-run-session",       "--",  "xvfb-run", "-a", "-s",
                                     "-screen 0 1920x1080x24", g_self};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    execvp(argv2[0], argv2.data());
    std::perror("dbus-run-session");
    return 1;
  }
  // "start-up" or "round-trip" runs one part only.
  std::string only = argc > 1 ? argv[1] : "";
  if (only != "start-up") round_trip();
  if (only != "round-trip") start_up();
  return 0;
}
