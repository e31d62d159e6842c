/*
 * The GTK/WebKitGTK backend. GtkBackend sets up GTK, one web context and the main loop, and
 * GtkNativeWindow objects each own a toplevel window, its web view and that view's content
 * manager. Page calls arrive as user messages on a view and are passed to BackendEvents with a
 * GtkPageReply. Answers go out through the window's DeliveryOrder, so none reaches the page ahead
 * of a push made before it. Load, failure, process and destroy signals become BackendEvents calls,
 * each run inside guarded. start must succeed before windows are made or the loop runs, because it
 * sets the context, events, web context and loop that every callback reads.
 */
#include "gtk_backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app_core.hpp"
#include "area_window.hpp"
#include "areas/media_permission.hpp"
#include "areas/navigation_policy.hpp"
#include "asset_scheme.hpp"
#include "backend.hpp"
#include "channel_text.hpp"
#include "desktop.hpp"
#include "error_page.hpp"
#include "page_menus.hpp"
#include "page_relay.hpp"
#include "shell/app_context.hpp"
#include "shell/json.hpp"
#include "window_policies.hpp"

namespace shell::gtk {
namespace {

// The relay runs in an isolated world of the top frame, before the page's own scripts: the page
// cannot reach the channel's send function, which the web-process module puts in that world
// alone, nor change what the relay reads as its origin. Pushes come through a function of this
// world alone.
constexpr const char* kRelayTransport = R"JS(function (documentId, deliver, fail) {
  const send = window.__keelSend;
  if (typeof send !== "function") return undefined;
  Object.defineProperty(window, "__keelPush", {
    value: function (target, text) {
      if (target === documentId) deliver(text);
    },
  });
  return function (message, call) {
    send(message, deliver, fail, call);
  };
})JS";

// An exception must not unwind through GTK's C frames: end the process where it surfaced.
template <class F>
void guarded(const char* where, F&& f) {
  // The callers are GTK signal handlers, idle sources and the asset callback, so aborting here is
  // the only way out. The first argument names the place in the message, for example "page call
  // failed: <what>".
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

// A call of the web-process module, waiting for its reply.
struct HeldReply {
  // Holds one reference to the message, or null after a move; the destructor unrefs only a
  // non-null message, so a moved-from object releases nothing.
  WebKitUserMessage* call = nullptr;

  // Takes its own reference, so the reply can still be sent after the signal handler that received
  // the message has returned.
  explicit HeldReply(WebKitUserMessage* c) : call(WEBKIT_USER_MESSAGE(g_object_ref(c))) {}
  // Moving leaves the source empty; DeliveryOrder depends on this when it moves replies into and
  // out of its queue.
  HeldReply(HeldReply&& o) noexcept : call(std::exchange(o.call, nullptr)) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    if (call != nullptr) g_object_unref(call);
  }
  // The name tells the web-process module whether the text is an answer or a refusal;
  // channel_bytes turns the text into the message's parameters.
  void send(const char* name, std::string_view text) const {
    webkit_user_message_send_reply(call, webkit_user_message_new(name, channel_bytes(text)));
  }
  void answer(std::string_view text) const { send(kChannelAnswer, text); }
};

// Replies and pushes of one view leave in the order given: a reply waits while pushes made
// before it are still on their way (they take another path into the page).
struct DeliveryOrder {
  // Pushes started by GtkNativeWindow::push whose completion callback has not run yet; raised
  // before each evaluation and lowered in push_done.
  int pushes_in_flight = 0;
  // Answers waiting, oldest first; the text is copied because the caller's string_view need not
  // outlive this call.
  std::deque<std::pair<HeldReply, std::string>> held;

  // With no push pending and nothing held, the answer goes out at once. Otherwise it is queued,
  // even with no push pending, so it cannot overtake answers held before it.
  void answer(HeldReply reply, std::string_view text) {
    if (pushes_in_flight == 0 && held.empty()) {
      reply.answer(text);
      return;
    }
    held.emplace_back(std::move(reply), std::string(text));
  }
  // Held answers go out, front to back, only when the count reaches zero. Example: two pushes in
  // flight; the first finishes, the count is 1 and nothing is sent; the second finishes, the count
  // is 0 and the whole queue is flushed. A push started after an answer was queued also delays
  // that answer.
  void push_done() {
    if (--pushes_in_flight > 0) return;
    while (!held.empty()) {
      held.front().first.answer(held.front().second);
      held.pop_front();
    }
  }
};

class GtkBackend;

// The widgets are created in GtkBackend::create_window and set to null by on_window_destroy; every
// method checks for null, so calls after the user closed the window do nothing.
class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, ViewId view) : backend_(backend), view_(view) {}
  ~GtkNativeWindow() override;

  void show() override {
    if (window_ != nullptr) gtk_widget_show_all(GTK_WIDGET(window_));
  }
  void hide() override {
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
  }
  void focus() override {
    if (window_ != nullptr) gtk_window_present(window_);
  }
  bool visible() const override {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
  }
  void navigate(const std::string& address) override {
    if (view_widget_ != nullptr) shell_load(view_widget_, address);
  }
  void push(std::string_view document, std::string_view text) override;
  // The area and menu objects outlive the widgets they refer to, so once the window is gone they
  // are reported as null instead.
  areas::AreaWindow* area() override { return window_ != nullptr ? area_.get() : nullptr; }
  areas::WindowMenus* menus() override { return window_ != nullptr ? menus_.get() : nullptr; }
  void show_error_page(const std::string& html, const std::string& failed_address) override {
    // Nothing happens once the view is gone. The failed address is recorded before the load, so
    // on_load_changed can recognize this load at its start and leave it out of the shown-page
    // report.
    if (view_widget_ == nullptr) return;
    // Shown at the failed address, as the engine's own error pages are; the document itself
    // is at the error page's address, where no script of ours is injected.
    error_page_load_ = failed_address;
    const std::string base(kErrorPageAddress);
    webkit_web_view_load_alternate_html(view_widget_, html.c_str(), failed_address.c_str(),
                                        base.c_str());
  }

  GtkBackend& backend_;
  // The id handed back in every BackendEvents call about this window.
  ViewId view_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_widget_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The destroy handler's id on window_; zero once the window has been destroyed, and the
  // destructor disconnects only when it is non-zero.
  gulong destroy_signal_ = 0;
  // Shared because each pending push callback holds its own copy, which keeps the queue alive
  // until the callback runs, even if this window has been freed by then.
  std::shared_ptr<DeliveryOrder> order_ = std::make_shared<DeliveryOrder>();
  std::unique_ptr<areas::AreaWindow> area_;
  std::unique_ptr<areas::WindowMenus> menus_;
  // Set by show_error_page and cleared at the next load start, so it marks one load only.
  std::string error_page_load_;      // the failed address of an error page asked for, not started
  bool loading_error_page_ = false;  // the load under way, or the page shown, is the error page
};

// Handed to BackendEvents::on_page_message; answers go through the window's DeliveryOrder, while
// refusals are sent directly.
class GtkPageReply final : public PageReply {
 public:
  GtkPageReply(WebKitUserMessage* call, std::shared_ptr<DeliveryOrder> order)
      : reply_(call), order_(std::move(order)) {}
  // The held message moves into the order, so afterwards this object holds none.
  void answer(std::string_view text) override { order_->answer(std::move(reply_), text); }
  // A refusal is sent immediately and is not queued behind pushes in flight or held answers.
  void refuse(std::string_view message) override { reply_.send(kChannelRefusal, message); }

 private:
  HeldReply reply_;
  std::shared_ptr<DeliveryOrder> order_;
};

// Owns the web context and the main loop that every window shares; the AppContext and
// BackendEvents are borrowed from start and are null until it runs.
class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(ShellOptions options)
      : options_(std::move(options)),
        main_thread_(std::this_thread::get_id()),
        alive_(std::make_shared<bool>(true)),
        desktop_(make_desktop()) {}
  // The flag is cleared first, so idle or timeout work still queued is dropped when it fires
  // instead of reaching this object.
  ~GtkBackend() override {
    *alive_ = false;
    if (network_signal_ != 0) g_signal_handler_disconnect(network_, network_signal_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
  }

  Result<void> start(const AppContext& context, BackendEvents& events) override;
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const PageScripts& scripts,
                                                      ViewId view) override;
  // Blocks until quit is called; does nothing when start never created the loop.
  void run() override {
    if (loop_ != nullptr) g_main_loop_run(loop_);
  }
  // The running check makes a call before run, or after the loop has ended, do nothing.
  void quit() override {
    if (loop_ != nullptr && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  }
  void post(Task work) override;
  void post_after(std::chrono::milliseconds delay, Task work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> open_url(const std::string& url) override {
    // The address goes to the desktop's handler as one argument; no shell is involved.
    GError* error = nullptr;
    // GLib's own message is preferred; the fallback names the address when no GError was set.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "failed to open " + url;
      g_clear_error(&error);
      return make_error(text);
    }
    return {};
  }

  const areas::Desktop* desktop() const override { return desktop_.get(); }
  areas::TrayCanvas* trays() override { return page_trays_.get(); }
  const PageTrays& page_trays() const { return *page_trays_; }

  WebKitWebContext* web_context() const { return web_context_; }
  BackendEvents* events() const { return events_; }
  const AppContext* context() const { return context_; }

 private:
  ShellOptions options_;
  std::thread::id main_thread_;
  // Shared with every posted task; the shared flag outlives the backend, so a task can still check
  // it after the backend is gone.
  std::shared_ptr<bool> alive_;
  const AppContext* context_ = nullptr;
  BackendEvents* events_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<areas::Desktop> desktop_;
  std::unique_ptr<PageTrays> page_trays_ = make_page_trays();
  GNetworkMonitor* network_ = nullptr;  // the process's; not ours to free
  // The handler id on network_, disconnected in the destructor; zero when start never connected
  // it.
  gulong network_signal_ = 0;
};

// ---- signals ----

gboolean on_channel_call(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  // Messages with other names return FALSE, so other handlers of the signal may take them;
  // returning TRUE claims the message.
  if (std::strcmp(webkit_user_message_get_name(message), kChannelCall) != 0) return FALSE;
  auto* w = static_cast<GtkNativeWindow*>(data);
  guarded("page call", [&] {
    // Read before anything else runs: inside the handler it is the sender's address.
    const char* uri = webkit_web_view_get_uri(view);
    std::string address = uri != nullptr ? uri : "";
    // The reply is built before the text is checked, so a malformed call still gets a refusal back
    // and the sender is not left waiting.
    auto page_reply = std::make_unique<GtkPageReply>(message, w->order_);
    auto text = read_channel_bytes(webkit_user_message_get_parameters(message));
    if (!text) {
      page_reply->refuse("invalid page call: not a relay call");
      return;
    }
    // Ownership of the reply passes to the handler, which may answer later, through DeliveryOrder.
    w->backend_.events()->on_page_message(w->view_, address, *text, std::move(page_reply));
  });
  return TRUE;
}

// Only load starts and commits matter here; redirects and finished loads are ignored.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri != nullptr ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) {
    // The error page starts at the failed address; any other load overtook it.
    w->loading_error_page_ = !w->error_page_load_.empty() && address == w->error_page_load_;
    w->error_page_load_.clear();
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  guarded("navigation", [&] {
    BackendEvents* events = w->backend_.events();
    // Every commit ends the previous page, the error page's commit included, but only a page that
    // is not the error page is reported as shown.
    events->on_page_gone(w->view_);
    if (!w->loading_error_page_) events->on_page_shown(w->view_, address);
  });
}

// The failures another try may mend; nullopt for the rest (stopped or refused navigations, an
// unknown scheme, a missing file), which keep the engine's own handling.
std::optional<LoadFailure> load_failure_of(const GError* error) {
  // A failure without an error counts as a plain network failure.
  if (error == nullptr) return LoadFailure::Network;
  // Within WebKit's network errors, only the generic failure and transport errors are treated as
  // retryable; the rest, such as a cancelled load or an unknown scheme, return nullopt.
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    if (error->code == WEBKIT_NETWORK_ERROR_FAILED ||
        error->code == WEBKIT_NETWORK_ERROR_TRANSPORT) {
      return LoadFailure::Network;
    }
    return std::nullopt;
  }
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::Insecure;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::HostNotFound;
  // Example: G_IO_ERROR_TIMED_OUT gives TimedOut, G_IO_ERROR_CANCELLED gives nullopt, and any
  // other I/O code gives Network.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::Refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailure::Offline;
      default:
        return LoadFailure::Network;
    }
  }
  // Errors from any other domain are treated as network failures.
  return LoadFailure::Network;
}

// Returning TRUE stops the engine's own error page, because the shell reports the failure; FALSE
// leaves the engine's handling in place.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                        gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  // A page that had begun to show stays as it is.
  if (event == WEBKIT_LOAD_COMMITTED || uri == nullptr) return FALSE;
  auto failure = load_failure_of(error);
  // Failures that no retry could mend keep the engine's handling.
  if (!failure) return FALSE;
  guarded("failed load", [&] { w->backend_.events()->on_load_failed(w->view_, uri, *failure); });
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  // Every TLS failure with an address is reported as Insecure, and TRUE stops the engine's own
  // handling of it.
  if (uri == nullptr) return FALSE;
  guarded("failed load",
          [&] { w->backend_.events()->on_load_failed(w->view_, uri, LoadFailure::Insecure); });
  return TRUE;
}

// The termination reason is not used; every ending of the web process is reported the same way.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  guarded("web process end", [&] { w->backend_.events()->on_page_process_ended(w->view_); });
}

// The error page's address is never loaded: its Retry is reported instead, when it comes from
// the error page itself.
gboolean on_error_page_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  // Response decisions are left to later handlers; navigation and new-window requests are checked
  // here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = target != nullptr ? target : "";
  const std::string scheme = std::string(kErrorPageScheme) + ":";
  // Addresses outside the error page's scheme go on to the handlers that install_window_policies
  // connects later.
  if (!address.starts_with(scheme)) return FALSE;
  // Every request into the scheme is ignored, Retry included, so the engine never loads such an
  // address.
  webkit_policy_decision_ignore(decision);
  // Retry counts only while the error page is the current load or page, and only as a navigation
  // inside this view, not as a new-window request.
  if (address == kRetryAddress && w->loading_error_page_ &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Not from inside the engine's decision: the load it starts would cut into it.
    w->backend_.post(
        [&backend = w->backend_, view = w->view_] { backend.events()->on_retry_asked(view); });
  }
  return TRUE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // Only a change that leaves the network available is reported, and each such signal reports
  // again.
  if (!available) return;
  guarded("network change", [&] { backend->events()->on_network_back(); });
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkNativeWindow*>(data);
  // The widgets are going: nothing may touch them from now on.
  w->window_ = nullptr;
  w->view_widget_ = nullptr;
  w->destroy_signal_ = 0;
  // view_ is a plain id, so it is still valid to report after the widget pointers were cleared.
  guarded("window close", [&] { w->backend_.events()->on_window_closed(w->view_); });
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  // Each request on the asset scheme is answered synchronously from the context's asset table;
  // with no context, asset_response gets a null table.
  guarded("asset request", [&] {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const AppContext* context = backend->context();
    AssetResponse answer = asset_response(context != nullptr ? context->assets.get() : nullptr,
                                          uri != nullptr ? uri : "");
    // g_bytes_new copies the body, so the response does not depend on answer, which is destroyed
    // when this lambda returns.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference to the bytes, so this one can be dropped now.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are released only after finish, which has handed the response to the
    // engine.
    g_object_unref(response);
    g_object_unref(stream);
  });
}

// ---- windows ----

GtkNativeWindow::~GtkNativeWindow() {
  // Releases the reference taken by webkit_user_content_manager_new in create_window.
  if (content_ != nullptr) {
    g_object_unref(content_);
  }
  // A null window_ means the user closed the window and GTK already destroyed the widgets; there
  // is nothing left to tear down.
  if (window_ != nullptr) {
    // Closed by the application rather than by the user: no report of it.
    if (destroy_signal_ != 0) g_signal_handler_disconnect(window_, destroy_signal_);
    // Handlers connected with this window as their data are removed, so none runs against this
    // object while it is being freed.
    if (view_widget_ != nullptr) g_signal_handlers_disconnect_by_data(view_widget_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkNativeWindow::push(std::string_view document, std::string_view text) {
  if (view_widget_ == nullptr) return;
  // Example: document "d1" and text {"a":1} give __keelPush("d1","{\"a\":1}"). The text's encoding
  // replaces invalid UTF-8 instead of throwing.
  std::string script =
      "__keelPush(" + Json(std::string(document)).dump() + "," +
      Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  // Counted before the evaluation starts, so an answer that arrives before it completes is held.
  ++order_->pushes_in_flight;
  webkit_web_view_evaluate_javascript(
      view_widget_, script.c_str(), static_cast<gssize>(script.size()), kChannelWorld, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback owns a heap copy of the shared pointer and deletes it after push_done,
        // which keeps the queue alive even if the window has been freed.
        auto* order = static_cast<std::shared_ptr<DeliveryOrder>*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // The result and any error are discarded: the push counts as done whether or not the
        // script ran.
        if (value != nullptr) g_object_unref(value);
        (*order)->push_done();
        delete order;
      },
      new std::shared_ptr<DeliveryOrder>(order_));
}

// ---- the backend ----

Result<void> GtkBackend::start(const AppContext& context, BackendEvents& events) {
  context_ = &context;
  events_ = &events;
  // GTK gets no command-line arguments here; without a display, start fails before any WebKit
  // object is made.
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialize GTK");

  // An ephemeral context keeps nothing on disk. Otherwise data and cache go under the user's data
  // and cache directories, in a folder named by the identifier; for example, identifier "demo"
  // gives "<user data dir>/demo".
  if (options_.ephemeral) {
    web_context_ = webkit_web_context_new_ephemeral();
  } else {
    const std::string& id = context.config.identifier;
    gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data, "base-cache-directory", cache, nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    g_free(data);
    g_free(cache);
  }
  // Page calls go through the channel's module in the web processes; without it no call could be
  // answered, so the shell does not start.
  const std::filesystem::path module(TARVOK_CHANNEL_MODULE);
  std::error_code missing;
  // The error_code overload makes a missing or unreadable path return false instead of throwing.
  if (!std::filesystem::is_regular_file(module, missing)) {
    return make_error("the page channel's web-process module is missing: " + module.string());
  }
  // The module's directory becomes the web-extensions directory, and the module is given the
  // channel world's name when it starts.
  webkit_web_context_set_web_extensions_directory(web_context_,
                                                  module.parent_path().string().c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      web_context_, g_variant_new_string(kChannelWorld));
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_asset_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages served from the asset scheme count as a secure origin and may be fetched across origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // One unreadable certificate ends start with an error naming its path; certificates allowed
  // before it stay on the context.
  for (const auto& trusted : options_.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(trusted.pem_path.c_str(), &error);
    if (cert == nullptr) {
      std::string why = error != nullptr ? error->message : "unreadable";
      g_clear_error(&error);
      return make_error("cannot read the certificate " + trusted.pem_path + ": " + why);
    }
    webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, trusted.host.c_str());
    g_object_unref(cert);
  }
  // The loop runs the default main context, which is where g_idle_add and g_timeout_add_full in
  // post and post_after queue their work.
  loop_ = g_main_loop_new(nullptr, FALSE);
  network_ = g_network_monitor_get_default();
  network_signal_ =
      g_signal_connect(network_, "network-changed", G_CALLBACK(on_network_changed), this);
  return {};
}

// g_idle_add may be called from any thread; the work runs in the loop that run() drives, one task
// per idle source.
void GtkBackend::post(Task work) {
  struct Posted {
    Task work;
    std::shared_ptr<bool> alive;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        // The unique_ptr frees the wrapper after this single call, whether or not the work ran.
        std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
        // Work posted to an application that is gone is dropped, unrun.
        if (*posted->alive) guarded("main-thread work", [&] { posted->work(); });
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(work), alive_});
}

// The delay is converted to whole milliseconds as a guint; the wrapper is freed by the destroy
// notify when the one-shot source is removed.
void GtkBackend::post_after(std::chrono::milliseconds delay, Task work) {
  struct Posted {
    Task work;
    std::shared_ptr<bool> alive;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (*posted->alive) guarded("main-thread work", [&] { posted->work(); });
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(work), alive_},
      [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Everything the view needs at construction comes first: the content manager with its scripts,
// then the settings. Signals and the window follow, and the area and menu objects come last, once
// the widgets exist.
Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowDefinition& d,
                                                                const PageScripts& scripts,
                                                                ViewId view) {
  auto w = std::make_unique<GtkNativeWindow>(*this, view);

  // One content manager per web view: the relay and the page API go to its window alone.
  w->content_ = webkit_user_content_manager_new();
  // Neither the relay nor the page API reaches the shell's error page.
  const std::string error_pages = std::string(kErrorPageScheme) + "://*/*";
  // A null-terminated block list, as WebKit expects; it applies to both scripts below.
  const char* const not_on[] = {error_pages.c_str(), nullptr};
  // The relay goes into the channel world, in the top frame, at document start, before any of the
  // page's scripts run.
  const std::string relay_text = page_relay_script(kRelayTransport);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, not_on);
  webkit_user_content_manager_add_script(w->content_, relay);
  webkit_user_script_unref(relay);
  // The page API is added only when there is one, and it runs in the page's own world.
  if (!scripts.main_world.empty()) {
    WebKitUserScript* api =
        webkit_user_script_new(scripts.main_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, not_on);
    webkit_user_content_manager_add_script(w->content_, api);
    webkit_user_script_unref(api);
  }

  WebKitSettings* settings = webkit_settings_new();
  if (!options_.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (d.user_agent) webkit_settings_set_user_agent(settings, d.user_agent->c_str());
  if (d.devtools) webkit_settings_set_enable_developer_extras(settings, *d.devtools);
  if (d.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  // Pages can never open windows by themselves, whatever the definition says.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w->view_widget_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                 "user-content-manager", w->content_, "settings",
                                                 settings, nullptr));
  g_object_unref(settings);
  WebKitWebView* v = w->view_widget_;
  // Connected with the window as data, which the destructor later uses to disconnect these
  // handlers.
  g_signal_connect(v, "user-message-received", G_CALLBACK(on_channel_call), w.get());
  // Before any other navigation handling: the error page's address is the shell's alone.
  g_signal_connect(v, "decide-policy", G_CALLBACK(on_error_page_navigation), w.get());
  // Without a drop target, dropped files do not reach the page.
  if (!d.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(v));
  if (d.background_color) {
    // Each 0–255 channel is scaled to 0–1; for example 255 gives 1.0 and 128 gives about 0.502.
    GdkRGBA rgba{d.background_color->r / 255.0, d.background_color->g / 255.0,
                 d.background_color->b / 255.0, d.background_color->a / 255.0};
    webkit_web_view_set_background_color(v, &rgba);
  }
  WindowPolicy policy;
  policy.rules = areas::navigation_rules(*context_);
  policy.granted = areas::window_label_granted(*context_, d.label);
  policy.mock_capture_devices = options_.mock_capture_devices;
  // A link sent outside goes to the options' handler when one is set, otherwise to the desktop's
  // default handler, with its error ignored.
  policy.open_outside = [this](const std::string& address) {
    if (options_.open_outside) {
      options_.open_outside(address);
    } else {
      (void)open_url(address);
    }
  };
  // Installed after the error-page handler, so the error page's scheme is settled before these
  // policies see a request.
  install_window_policies(v, std::move(policy));
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(v, "load-failed", G_CALLBACK(on_load_failed), w.get());
  g_signal_connect(v, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                   w.get());
  g_signal_connect(v, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());

  w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* win = w->window_;
  gtk_window_set_title(win, d.title.c_str());
  // Only the starting size; the user may still resize within the hints below.
  gtk_window_set_default_size(win, static_cast<int>(d.width), static_cast<int>(d.height));
  GdkGeometry geometry{};
  int hints = 0;
  // When only one minimum is set, the other axis gets 0.
  if (d.min_width || d.min_height) {
    geometry.min_width = static_cast<int>(d.min_width.value_or(0));
    geometry.min_height = static_cast<int>(d.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_width || d.max_height) {
    // A missing maximum becomes G_MAXSHORT; for example, max_width 800 alone gives a limit of 800
    // by 32767.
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
  // An explicit position needs both x and y; with only one set, centering applies when requested.
  if (d.x && d.y) {
    gtk_window_move(win, static_cast<int>(*d.x), static_cast<int>(*d.y));
  } else if (d.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (d.maximized) gtk_window_maximize(win);
  if (d.fullscreen) gtk_window_fullscreen(win);
  // The page's menu bar, when it sets one, goes above the web view.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(v), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  // The id is kept so that the destructor can disconnect it before destroying the window itself.
  w->destroy_signal_ = g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w.get());
  // Shown with its window; realized now so that a hidden window's page loads all the same.
  gtk_widget_show(box);
  gtk_widget_show(GTK_WIDGET(v));
  // Both are built from the finished widgets, and menus go into the box that already holds the
  // view.
  w->area_ = make_area_window(win, v, d);
  w->menus_ = make_window_menus(win, GTK_BOX(box), v);
  return std::unique_ptr<NativeWindow>(std::move(w));
}

// Null when the application is not an AppCore, when no window has this label, or when that window
// is not a GTK one.
GtkNativeWindow* native_of(Application& app, std::string_view label) {
  auto* core = dynamic_cast<AppCore*>(&app);
  if (core == nullptr) return nullptr;
  return dynamic_cast<GtkNativeWindow*>(core->native_window(label));
}

}  // namespace

// The widget pointers returned here are borrowed, and they are null once the window has been
// closed, because on_window_destroy clears them.
WebKitWebView* web_view(Application& app, std::string_view label) {
  GtkNativeWindow* w = native_of(app, label);
  return w != nullptr ? w->view_widget_ : nullptr;
}

GtkWindow* gtk_window(Application& app, std::string_view label) {
  GtkNativeWindow* w = native_of(app, label);
  return w != nullptr ? w->window_ : nullptr;
}

// Null when the application or its backend is not the GTK one, or when page_trays has no indicator
// with this id.
AppIndicator* page_tray_indicator(Application& app, std::string_view id) {
  auto* core = dynamic_cast<AppCore*>(&app);
  if (core == nullptr) return nullptr;
  auto* backend = dynamic_cast<GtkBackend*>(&core->backend());
  return backend != nullptr ? backend->page_trays().indicator(id) : nullptr;
}

// The web context is null before start, and also when the application's backend is not a
// GtkBackend.
WebKitWebContext* web_context(Application& app) {
  auto* core = dynamic_cast<AppCore*>(&app);
  if (core == nullptr) return nullptr;
  auto* backend = dynamic_cast<GtkBackend*>(&core->backend());
  return backend != nullptr ? backend->web_context() : nullptr;
}

}  // namespace shell::gtk

namespace shell {

// The options are copied into the backend; start must still be called before anything else is
// used.
std::unique_ptr<Backend> make_platform_backend(const ShellOptions& options) {
  return std::make_unique<gtk::GtkBackend>(options);
}

}  // namespace shell
