/*
 * Runs the shell on GTK and WebKitGTK. GtkApp sets up the plugins, GTK and a web context with the
 * asset scheme, then opens the configured windows from an idle callback once the main loop runs.
 * Each GtkShellWindow owns a web view with its own content manager, into which a relay script is
 * injected in an isolated world. The relay posts "origin\ncall" strings to a message handler that
 * can reply. on_page_message splits off the stamp and parses the call, then checks the stamp
 * against the view's address and the access rules. It passes an Invoke to a plugin or to the app's
 * handler, whose resolver answers on the main thread. The single GtkApp per process is what the C
 * callbacks reach through g_app.
 */
#include "gtk_app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include "shell/access.hpp"
#include "shell/page_channel.hpp"
#include "shell/url.hpp"

namespace shell::gtk {
namespace {

// The one live application, set by build and cleared by the destructor; the C callbacks do nothing
// while it is null.
GtkApp* g_app = nullptr;

// Runs in an isolated world of the top frame, before the page's own scripts: the page cannot
// reach the message handler, nor change what this script reads as its origin. Only strings
// cross between the worlds; the call text is neither parsed nor re-encoded here.
constexpr const char* kRelayScript = R"JS((function () {
  "use strict";
  const handler = window.webkit.messageHandlers.keel;
  const post = handler.postMessage.bind(handler);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const doc = document;
  // One document keeps one origin; the stamp leads the message, up to the first line break.
  const stamp = location.origin + "\n";
  // A reply event is reused once its dispatch is over.
  let spare = null;
  function deliver(answer) {
    if (typeof answer !== "string") return;
    let event = spare;
    spare = null;
    if (event === null) event = doc.createEvent("CustomEvent");
    event.initCustomEvent("keel:reply", false, false, answer);
    dispatch.call(doc, event);
    spare = event;
  }
  function ignore() {}
  doc.addEventListener("keel:invoke", function (event) {
    const call = event.detail;
    if (typeof call === "string") post(stamp + call).then(deliver, ignore);
  }, true);
  // The page's shim may have started first and be holding calls: say that we listen now, and
  // again whenever a shim asks.
  function ready() {
    dispatch.call(doc, new CustomEvent("keel:ready"));
  }
  doc.addEventListener("keel:hello", ready, true);
  ready();
})();)JS";

// Used when opening a configured window or running the setup hook fails after the loop has
// started, where no Result can be returned.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// An exception must not unwind through GTK's C frames: end the process where it surfaced.
template <class F>
void guarded(const char* where, F&& f) {
  // abort rather than exit, so nothing more runs after the failure, not even static destructors.
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", where, e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "%s failed with an unknown exception\n", where);
    std::abort();
  }
}

// A page call waiting for its answer. The WebKit objects are released on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::uint64_t id;

  // Takes its own references to the reply and the context, so the call can still be answered after
  // the message handler has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* context, std::uint64_t call_id)
      : reply(webkit_script_message_reply_ref(r)),
        js(JSC_CONTEXT(g_object_ref(context))),
        id(call_id) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // The last owner may be a worker thread holding the resolver. In that case the references are
    // handed to an idle callback on the main loop. When there is no app, they are released in
    // place.
    if (g_app == nullptr || g_app->on_main_thread()) {
      release(reply, js);
      return;
    }
    auto* pair = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, js);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          release(p->first, p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pair);
  }
  static void release(WebKitScriptMessageReply* r, JSCContext* context) {
    webkit_script_message_reply_unref(r);
    g_object_unref(context);
  }
  void answer(const std::string& text) const {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// An answer made off the main thread, carried to it through g_idle_add together with the reply it
// belongs to.
struct QueuedAnswer {
  std::shared_ptr<PendingReply> pending;
  std::string text;
};

// Answers a call at once; used for refusals decided before any command runs.
void reply_now(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The text given for a call whose page origin is not accepted.
std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// Wraps a message as a Json string and dumps it, giving the JSON text that page_reply receives.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump();
}

// TRUE keeps the reply with this handler, which answers it either now or later.
gboolean on_channel_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  guarded("page call", [&] {
    if (g_app != nullptr) g_app->on_page_message(*window, message, reply);
  });
  return TRUE;
}

// Forwards GTK's destroy signal so the app can drop its record of the window.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (g_app != nullptr) g_app->window_destroyed(window);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  guarded("asset request", [&] {
    if (g_app != nullptr) g_app->serve_asset(request);
  });
}

// Matches on the end of the path, case-sensitively and in table order. No match, including an
// empty path, gives application/octet-stream. For example, "/app.mjs" gives text/javascript,
// because its last three characters are not ".js".
std::string mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},      {".txt", "text/plain"},
  };
  for (const Kind& k : kKinds) {
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) {
      return k.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace

GtkApp* current_app() {
  return g_app;
}

// Reads the NUL-separated command line the kernel keeps for this process. A trailing NUL ends the
// last argument without adding an empty one, so "a\0b\0" gives {"a","b"}.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// readlink does not terminate the buffer, so the string is built from the length it returns; on
// failure the /proc link itself is returned.
std::string own_executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  // An update may have replaced the file: start what is at the path now.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// A local path loses its leading slashes before it is joined to the asset origin, so "/index.html"
// and "index.html" give the same address.
std::string page_address(const WindowUrl& url) {
  if (const auto* external = std::get_if<WindowUrl::External>(&url.value)) {
    return external->url.href();
  }
  std::string_view path = std::get<WindowUrl::Local>(url.value).path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAssetOrigin) + "/" + std::string(path);
}

// ---- windows ----

GtkShellWindow::GtkShellWindow(GtkApp& app, std::string label)
    : app_(app), label_(std::move(label)) {}

// The web view may still hold the content manager, so the handler, which points at this window, is
// disconnected before the reference is dropped.
GtkShellWindow::~GtkShellWindow() {
  if (content_ != nullptr) {
    if (message_signal_ != 0) g_signal_handler_disconnect(content_, message_signal_);
    g_object_unref(content_);
  }
}

Result<void> GtkShellWindow::show() {
  // window_ becomes null once GTK has destroyed the window.
  if (window_ == nullptr) return make_error("the window is gone");
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<void> GtkShellWindow::set_focus() {
  if (window_ == nullptr) return make_error("the window is gone");
  gtk_window_present(window_);
  return {};
}

Result<void> GtkShellWindow::hide() {
  if (window_ == nullptr) return make_error("the window is gone");
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

bool GtkShellWindow::is_visible() const {
  return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
}

void GtkShellWindow::navigate(const WindowUrl& url) {
  webkit_web_view_load_uri(view_, page_address(url).c_str());
}

// ---- the application ----

GtkApp::GtkApp(AppContext context, std::unique_ptr<StateRegistry> state,
               std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup, InvokeHandler handler,
               ShellOptions options)
    : context_(std::move(context)),
      state_(std::move(state)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()) {}

// The windows go before the web context they were built on, and g_app is cleared only if it still
// points to this app.
GtkApp::~GtkApp() {
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (g_app == this) g_app = nullptr;
}

// The order matters. Plugins are set up first, then GTK, the web context, the asset scheme, the
// certificates and the main loop. The windows wait for finish_start on the loop's first idle turn.
Result<void> GtkApp::build() {
  // Only one application may exist per process, because the C callbacks find it through g_app.
  if (g_app != nullptr) return make_error("an application is already running in this process");
  g_app = this;
  // Facilities first: a second launch hands over and ends before it opens the display.
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    Plugin& p = *plugins_[i];
    auto set_up = p.setup(*this, context_);
    // After a failure here, g_app stays set until the app is destroyed, which Builder::build does
    // when build fails.
    if (!set_up) {
      return make_error("failed to set up the facility `" + std::string(p.name()) +
                        "`: " + set_up.message());
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialize GTK");

  // An ephemeral context keeps no website data on disk. Otherwise data and cache go to the user's
  // data and cache directories, each joined with the app's identifier.
  if (options_.ephemeral) {
    web_context_ = webkit_web_context_new_ephemeral();
  } else {
    std::string id = context_.config.identifier;
    gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_free(data);
    g_free(cache);
  }
  webkit_web_context_register_uri_scheme(web_context_, kAssetScheme, on_asset_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The asset scheme is marked secure and CORS-enabled, so its pages count as secure and can be
  // fetched across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  for (const auto& trusted : options_.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(trusted.pem_path.c_str(), &error);
    // An unreadable certificate fails the whole build, reporting its path and GLib's reason.
    if (cert == nullptr) {
      std::string why = error != nullptr ? error->message : "unreadable";
      g_clear_error(&error);
      return make_error("cannot read the certificate " + trusted.pem_path + ": " + why);
    }
    // The certificate is accepted for that host even when it would not otherwise validate.
    webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, trusted.host.c_str());
    g_object_unref(cert);
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Runs on the loop's first turn, so windows open and the setup hook runs inside the loop;
  // guarded ends the process if an exception is thrown.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        guarded("start-up", [&] { app->finish_start(); });
        return G_SOURCE_REMOVE;
      },
      this);
  return {};
}

void GtkApp::finish_start() {
  // An exit requested during plugin setup skips opening any window.
  if (exit_code_) return;
  for (const WindowDefinition& definition : context_.config.windows) {
    // Definitions with create unset are not opened here.
    if (!definition.create) continue;
    auto created = create_window(definition);
    if (!created) fatal("Failed to setup app: " + created.message());
  }
  if (setup_) {
    auto done = setup_(*this);
    if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.message());
  }
  // Only once ready is set can closing the last window end the app, so windows destroyed during
  // start-up do not quit it.
  ready_ = true;
}

Window* GtkApp::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The first requested code wins and later codes are ignored; every call still quits the loop if it
// is running.
void GtkApp::exit(int code) {
  if (!exit_code_) exit_code_ = code;
  if (loop_ != nullptr && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

const Image* GtkApp::default_window_icon() const {
  return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
}

int GtkApp::run() {
  // If exit came before the loop started, the loop is never entered. The plugins are released once
  // however run ends, and when no exit code was set the result is 0.
  if (!exit_code_) g_main_loop_run(loop_);
  release_plugins();
  return exit_code_.value_or(0);
}

// Releases only once: restart releases the plugins first, and run releases again after the loop.
void GtkApp::release_plugins() {
  if (released_) return;
  released_ = true;
  for (auto& p : plugins_) p->release();
}

Result<void> GtkApp::register_plugin(std::unique_ptr<Plugin> plugin) {
  // Names must be unique. A facility is set up before it is stored, and one whose setup fails is
  // not kept.
  for (const auto& p : plugins_) {
    if (p->name() == plugin->name()) {
      return make_error("a facility named `" + std::string(plugin->name()) +
                        "` is already registered");
    }
  }
  auto set_up = plugin->setup(*this, context_);
  if (!set_up) return set_up;
  plugins_.push_back(std::move(plugin));
  return {};
}

// Releases the plugins, starts a new copy of the current executable with the same arguments, then
// exits this one with 0 even if the spawn failed.
void GtkApp::restart() {
  release_plugins();
  std::vector<std::string> args = own_arguments();
  std::string exe = own_executable();
  std::vector<char*> argv;
  // With G_SPAWN_FILE_AND_ARGV_ZERO, the first entry is the file to run and the rest, starting
  // with the old argv[0], become the new argv. An empty command line supplies the executable path
  // as argv[0].
  argv.push_back(exe.data());
  if (args.empty()) args.push_back(exe);
  // args is not changed after this, so these pointers stay valid until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                     nullptr, &error)) {
    std::fprintf(stderr, "restart failed: %s\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
  }
  exit(0);
}

// Joins the page API scripts and then each plugin's non-empty page script, each followed by a
// newline, into one script for the page's own world.
std::string GtkApp::user_scripts_main_world() const {
  std::string all;
  if (context_.page_api_scripts) {
    for (std::string_view s : *context_.page_api_scripts) {
      all.append(s);
      all += '\n';
    }
  }
  for (const auto& p : plugins_) {
    std::string_view s = p->page_script();
    if (!s.empty()) {
      all.append(s);
      all += '\n';
    }
  }
  return all;
}

// Builds the content manager, settings, web view and GTK window in that order, records the window
// under its label, then loads its address. Only the label checks can make it fail.
Result<Window*> GtkApp::create_window(const WindowDefinition& d) {
  if (d.label.empty()) return make_error("a window label must not be empty");
  if (windows_.count(d.label) != 0) {
    return make_error("a window with label `" + d.label + "` already exists");
  }
  auto owned = std::make_unique<GtkShellWindow>(*this, d.label);
  GtkShellWindow* w = owned.get();

  // One content manager per web view: its message signal tells which window sent a call.
  w->content_ = webkit_user_content_manager_new();
  // The relay runs in the channel world at document start and in the top frame only; the page API
  // scripts go to the page's own world.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content_, relay);
  webkit_user_script_unref(relay);
  std::string page_scripts = user_scripts_main_world();
  if (!page_scripts.empty()) {
    WebKitUserScript* api =
        webkit_user_script_new(page_scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content_, api);
    webkit_user_script_unref(api);
  }
  // The detailed signal fires only for the channel's handler. w is passed so on_channel_message
  // knows which window sent the call, and the handler id is kept so the destructor can disconnect
  // it.
  std::string signal = std::string("script-message-with-reply-received::") + kChannelHandler;
  w->message_signal_ =
      g_signal_connect(w->content_, signal.c_str(), G_CALLBACK(on_channel_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      w->content_, kChannelHandler, kChannelWorld);

  WebKitSettings* settings = webkit_settings_new();
  if (!options_.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());
  if (d.devtools) webkit_settings_set_enable_developer_extras(settings, *d.devtools);
  if (d.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                          "user-content-manager", w->content_, "settings", settings,
                                          nullptr));
  g_object_unref(settings);
  // Removing the view as a drop target turns off dropping onto it.
  if (!d.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(w->view_));
  if (d.background_color) {
    // Colour components from 0 to 255 become GDK's 0 to 1 range; for example, 255 gives 1.0 and
    // 128 about 0.502.
    GdkRGBA rgba{d.background_color->r / 255.0, d.background_color->g / 255.0,
                 d.background_color->b / 255.0, d.background_color->a / 255.0};
    webkit_web_view_set_background_color(w->view_, &rgba);
  }

  w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = w->window_;
  gtk_window_set_title(win, d.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(d.width), static_cast<int>(d.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A missing minimum side becomes 0 and a missing maximum becomes G_MAXSHORT. Giving only
  // max_width 800, for example, leaves the height bounded at 32767.
  if (d.min_width || d.min_height) {
    geometry.min_width = static_cast<int>(d.min_width.value_or(0));
    geometry.min_height = static_cast<int>(d.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_width || d.max_height) {
    geometry.max_width = static_cast<int>(d.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(d.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  gtk_window_set_resizable(win, d.resizable);
  gtk_window_set_decorated(win, d.decorations);
  gtk_window_set_deletable(win, d.closable);
  gtk_window_set_keep_above(win, d.always_on_top);
  gtk_window_set_keep_below(win, d.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar);
  gtk_window_set_accept_focus(win, d.focusable);
  gtk_window_set_focus_on_map(win, d.focus);
  if (d.visible_on_all_workspaces) gtk_window_stick(win);
  // An explicit position needs both x and y; otherwise the window is centered if the definition
  // asks for it.
  if (d.x && d.y) {
    gtk_window_move(win, static_cast<int>(*d.x), static_cast<int>(*d.y));
  } else if (d.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (d.maximized) gtk_window_maximize(win);
  if (d.fullscreen) gtk_window_fullscreen(win);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view_));
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w);

  // From here the map owns the window, and w stays valid for as long as its entry remains.
  windows_.emplace(d.label, std::move(owned));
  w->navigate(d.url);
  if (d.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
  } else {
    // The window stays hidden while its web view is already marked visible, ready for a later
    // show.
    gtk_widget_show(GTK_WIDGET(w->view_));
  }
  return static_cast<Window*>(w);
}

// The window is matched by both label and identity, so a destroy for an object no longer stored
// under that label changes nothing. Erasing the entry destroys the GtkShellWindow, and its
// destructor disconnects the message handler.
void GtkApp::window_destroyed(GtkShellWindow* window) {
  auto it = windows_.find(window->label_);
  if (it == windows_.end() || it->second.get() != window) return;
  window->window_ = nullptr;
  window->view_ = nullptr;
  windows_.erase(it);
  // With its last window gone the application ends.
  if (windows_.empty() && ready_) exit(0);
}

void GtkApp::on_page_message(GtkShellWindow& window, JSCValue* message,
                             WebKitScriptMessageReply* reply) {
  // Read before anything else runs: inside the handler it is the sender's address.
  const char* address = webkit_web_view_get_uri(window.view_);
  std::string page = address != nullptr ? address : "";

  // The reply is built in the context of this message.
  JSCContext* js = jsc_value_get_context(message);
  // "<origin stamp>\n<call text>", as the relay sends it.
  std::string stamp;
  std::string text;
  bool well_formed = false;
  if (jsc_value_is_string(message)) {
    gchar* raw = jsc_value_to_string(message);
    std::string_view all = raw;
    std::size_t cut = all.find('\n');
    if (cut != std::string_view::npos) {
      stamp.assign(all.substr(0, cut));
      text.assign(all.substr(cut + 1));
      well_formed = true;
    }
    g_free(raw);
  }
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "invalid page call: not a relay call");
    return;
  }

  // parse_page_call may fill in the id even when it fails. With an id, the error goes back as a
  // rejected reply the page can match; without one, it goes back as a message error.
  std::uint64_t id = 0;
  auto call = parse_page_call(text, &id);
  if (!call) {
    if (id != 0) {
      reply_now(reply, js, page_reply(id, false, json_string(call.message())));
    } else {
      webkit_script_message_reply_return_error_message(reply, call.message().c_str());
    }
    return;
  }

  // The relay's stamp must be the origin of the page the web view shows: an iframe, an error
  // page or a page that is already being left cannot pass for it.
  CallerPage caller;
  bool origin_ok = false;
  if (auto url = parse_url(page)) {
    caller.local = url->scheme == kAssetScheme;
    std::optional<std::string> origin = caller_origin(*url, kAssetScheme);
    // An asset page must also be on host localhost, the only host serve_asset answers.
    origin_ok = origin && *origin == stamp && (!caller.local || url->host == "localhost");
    caller.url = std::move(*url);
  }
  if (!origin_ok) {
    reply_now(reply, js, page_reply(call->id, false, json_string(refusal(call->command))));
    return;
  }
  auto admitted =
      check_access(context_.access.resolved, call->command, window.label_, window.label_, caller);
  if (!admitted) {
    reply_now(reply, js, page_reply(call->id, false, json_string(admitted.message())));
    return;
  }

  // Shared by the resolver and any queued answer, so the reply lives until the last of them is
  // done, on whichever thread that is.
  auto pending = std::make_shared<PendingReply>(reply, js, call->id);
  Invoke invoke;
  invoke.command = std::move(call->command);
  invoke.payload = std::move(call->args);
  invoke.window_label = window.label_;
  invoke.webview_label = window.label_;
  invoke.grant = std::move(*admitted);
  invoke.app = this;
  invoke.resolver = InvokeResolver([pending](bool ok, std::string json_text) {
    std::string answer = page_reply(pending->id, ok, json_text);
    if (g_app != nullptr && g_app->on_main_thread()) {
      pending->answer(answer);
      return;
    }
    // WebKit is touched on the main thread only.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* queued = static_cast<QueuedAnswer*>(data);
          queued->pending->answer(queued->text);
          delete queued;
          return G_SOURCE_REMOVE;
        },
        new QueuedAnswer{pending, std::move(answer)});
  });
  dispatch(invoke);
}

// A command "plugin:<name>|<command>" goes to the plugin with that name, with the part after '|';
// for example, "plugin:fs|read" reaches plugin "fs" as "read". Other commands go to the app's
// handler. A plugin key without '|', an unknown plugin, a false return or a missing handler
// rejects with "Command … not found".
void GtkApp::dispatch(Invoke& call) {
  bool handled = false;
  std::string_view key = call.command;
  constexpr std::string_view kPrefix = "plugin:";
  if (key.starts_with(kPrefix)) {
    std::string_view rest = key.substr(kPrefix.size());
    std::size_t bar = rest.find('|');
    if (bar != std::string_view::npos) {
      std::string_view name = rest.substr(0, bar);
      std::string_view command = rest.substr(bar + 1);
      for (std::size_t i = 0; i < plugins_.size(); ++i) {
        if (plugins_[i]->name() == name) {
          handled = plugins_[i]->handle(command, call);
          break;
        }
      }
    }
  } else if (handler_) {
    handled = handler_(call);
  }
  if (!handled) call.resolver.reject(Json("Command " + call.command + " not found"));
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto url = parse_url(uri != nullptr ? uri : "");
  std::optional<std::vector<std::uint8_t>> body;
  std::string path;
  // Only host localhost is served. An empty path or "/" means /index.html, and any other miss
  // gives a plain-text 404.
  if (url && url->host == "localhost" && context_.assets) {
    path = url->path;
    if (path.empty() || path == "/") path = "/index.html";
    body = context_.assets->get(path);
  }
  int status = 200;
  const char* reason = "OK";
  std::string type = mime_type_for(path);
  if (!body) {
    status = 404;
    reason = "Not Found";
    type = "text/plain";
    static constexpr std::string_view kNotFound = "Not Found";
    body.emplace(kNotFound.begin(), kNotFound.end());
  }
  // The body is copied into the GBytes, so the local vector may go when this returns, and the
  // stream holds its own reference.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace shell::gtk
