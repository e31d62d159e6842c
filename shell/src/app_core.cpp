/*
 * Routes calls from web-view pages through a relay-stamp check and an access check to a facility
 * or the user handler, and tracks windows, their views and the page shown in each. Each View
 * carries a page number that new_page raises whenever its document is replaced; answers, channel
 * pushes and resources are tied to that number, so work meant for a page that is gone is dropped.
 * Work from other threads reaches the core through the shared Link, whose pointer the destructor
 * clears under its mutex, and is posted to the backend's main thread. build must come before run;
 * the configured windows and the setup hook follow from a posted finish_start. Failed loads and
 * ended page processes go through WindowRecovery, which picks a reload, an error page or a timed
 * retry.
 */
#include "app_core.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include "areas/area_host.hpp"
#include "areas/event_bus.hpp"
#include "areas/event_name.hpp"
#include "core_area_host.hpp"
#include "error_page.hpp"
#include "facilities/resources.hpp"
#include "own_process.hpp"
#include "quit_signals.hpp"
#include "shell/access.hpp"
#include "shell/fatal.hpp"
#include "shell/page_channel.hpp"
#include "shell/url.hpp"

namespace shell {
namespace {

// The reply text for a call whose relay stamp does not match the caller's origin.
std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string json_string(std::string_view text) {
  // Makes the text a JSON string literal: dump(-1) gives compact output, ensure_ascii false keeps
  // UTF-8 bytes as they are, and the replace handler puts U+FFFD for invalid UTF-8 instead of
  // throwing.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page address of a window's URL setting: the URL itself, or the asset scheme's address.
std::string page_address(const WindowUrl& url) {
  if (const auto* external = std::get_if<WindowUrl::External>(&url.value)) {
    return external->url.href();
  }
  // Leading slashes are stripped so that the join adds exactly one: a path "/index.html" becomes
  // the asset origin plus "/index.html", not "//index.html".
  std::string_view path = std::get<WindowUrl::Local>(url.value).path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAssetOrigin) + "/" + std::string(path);
}

// What a relay sends: "<origin>\n<document id>\n<call text>".
struct RelayMessage {
  std::string_view stamp;
  std::string_view document;
  std::string_view call;
};

// Only the first two newlines split: "a\nb\nc\nd" gives stamp "a", document "b" and call "c\nd".
// Fewer than two newlines gives nullopt; empty parts pass, so "\n\nx" has an empty stamp and
// document.
std::optional<RelayMessage> split_relay_message(std::string_view message) {
  std::size_t first = message.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = message.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return RelayMessage{message.substr(0, first), message.substr(first + 1, second - first - 1),
                      message.substr(second + 1)};
}

}  // namespace

// ---- windows ----

class AppCore::CoreWindow final : public Window {
 public:
  // Owns its native window; each action checks native_ and reports an error instead of acting when
  // it is null.
  CoreWindow(std::string label, ViewId view, std::unique_ptr<NativeWindow> native)
      : label_(std::move(label)), view_(view), native_(std::move(native)) {}

  std::string_view label() const override { return label_; }
  Result<void> show() override {
    if (!native_) return make_error("the window is gone");
    native_->show();
    return {};
  }
  Result<void> set_focus() override {
    if (!native_) return make_error("the window is gone");
    native_->focus();
    return {};
  }
  Result<void> hide() override {
    if (!native_) return make_error("the window is gone");
    native_->hide();
    return {};
  }
  bool is_visible() const override { return native_ && native_->visible(); }

  // The key of this window's entry in views_ and of the backend's events for it.
  ViewId view() const { return view_; }
  NativeWindow* native() const { return native_.get(); }

 private:
  std::string label_;
  ViewId view_;
  std::unique_ptr<NativeWindow> native_;
};

// A page call waiting for its answer; answered and destroyed on the main thread.
struct AppCore::PendingCall {
  ViewId view;
  // The page number when the call came; deliver compares it with the view's current page so that
  // an answer for a replaced document is not sent.
  std::uint64_t page;
  std::uint64_t id;
  // Reset once answered, so a call is answered at most once.
  std::unique_ptr<PageReply> reply;
};

// The native side of the channels of one page; sends from any thread.
class AppCore::PageChannelSink final : public Channel::Sink {
 public:
  PageChannelSink(std::shared_ptr<Link> link, std::uint64_t page,
                  std::shared_ptr<const std::atomic<bool>> live)
      : link_(std::move(link)), page_(page), live_(std::move(live)) {}

  // Returns false when the page is gone or the core is destroyed; true means only that the push
  // was posted, since push drops it if the page changed in between.
  bool send(std::uint64_t channel, std::string json_text) override {
    if (!live_->load()) return false;
    // The destructor clears link_->core under this mutex, so the core cannot be destroyed between
    // the null check and the post.
    std::lock_guard lock(link_->mutex);
    AppCore* core = link_->core;
    if (core == nullptr) return false;
    core->backend_->post([link = link_, page = page_, channel, text = std::move(json_text)] {
      // On the main thread, where the core is destroyed: no lock needed to read it.
      if (AppCore* now = link->core) now->push(page, channel, text);
    });
    return true;
  }

 private:
  std::shared_ptr<Link> link_;
  std::uint64_t page_;
  std::shared_ptr<const std::atomic<bool>> live_;
};

// ---- the application ----

AppCore::AppCore(AppContext context, std::unique_ptr<Backend> backend,
                 std::unique_ptr<StateRegistry> state, std::vector<std::unique_ptr<Plugin>> plugins,
                 SetupHook setup, InvokeHandler handler)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      state_(std::move(state)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      link_(std::make_shared<Link>()),
      events_(std::make_shared<areas::EventBus>()) {
  // Tasks posted from any thread find the core through this pointer and do nothing once it is
  // cleared.
  link_->core = this;
  // The shell's own facilities come first.
  plugins_.insert(plugins_.begin(), make_resources_plugin());
  // The resulting order is the resources facility, the given plugins, then the areas; build sets
  // them up in that order and dispatch takes the first with a matching name.
  for (auto& area : areas::make_area_plugins(make_core_area_host(*this))) {
    plugins_.push_back(std::move(area));
  }
}

// Order matters: the quit watcher stops posting first, plugins are released (a no-op if run
// already did), then the core is unlinked under the mutex so any thread either finished posting
// before or sees null, and tasks still queued find no core.
AppCore::~AppCore() {
  // Threads that post here stop first.
  quit_signals_.reset();
  release_plugins();
  {
    std::lock_guard lock(link_->mutex);
    link_->core = nullptr;
  }
  windows_.clear();
  resources_.clear();
  backend_.reset();
}

Result<void> AppCore::build() {
  // Facilities first: a second launch hands over and ends before it opens the display.
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    // A failing facility stops the build with its name in the error; the ones after it are not set
    // up.
    Plugin& p = *plugins_[i];
    auto set_up = p.setup(*this, context_);
    if (!set_up) {
      return make_error("failed to set up the facility `" + std::string(p.name()) +
                        "`: " + set_up.message());
    }
  }
  // On failure started_ stays false, so a later exit() records the code without asking the backend
  // to quit.
  if (auto started = backend_->start(context_, *this); !started) return started;
  started_ = true;
  // Asked from outside to end (logout, kill): the loop ends as if exit() was called, so that
  // what the program holds is given back on the way out.
  quit_signals_ = watch_quit_signals([link = link_](int status) {
    // The watcher only takes the lock and posts; exit itself runs on the main thread.
    std::lock_guard lock(link->mutex);
    if (AppCore* core = link->core) {
      core->backend_->post([link, status] {
        if (AppCore* now = link->core) now->exit(status);
      });
    }
  });
  // Posted so that the windows and the setup hook come once the event loop turns.
  backend_->post([link = link_] {
    if (AppCore* core = link->core) core->finish_start();
  });
  return {};
}

void AppCore::finish_start() {
  // An exit asked for before the loop turned skips creating windows and the setup hook.
  if (exit_code_) return;
  for (const WindowDefinition& definition : context_.config.windows) {
    if (!definition.create) continue;
    auto created = create_window(definition);
    // fatal is called on the first window that fails; windows after it are not reached from here.
    if (!created) fatal("Failed to setup app: " + created.message());
  }
  if (setup_) {
    auto done = setup_(*this);
    if (!done) fatal("Failed to setup app: error encountered during setup hook: " + done.message());
  }
  // Set only after the windows and the hook, so closing every window during setup does not end the
  // program.
  ready_ = true;
}

Window* AppCore::get_window(std::string_view label) {
  // windows_ uses std::less<>, so a string_view label is found without building a string.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

NativeWindow* AppCore::native_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->native();
}

// windows_ is a std::map, so the labels come sorted.
std::vector<std::string> AppCore::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// Checked now, but closed later: the posted task looks the label up again because the window may
// be gone by then.
Result<void> AppCore::close_window(std::string_view label) {
  if (windows_.find(label) == windows_.end()) {
    return make_error("no window with the label " + std::string(label));
  }
  backend_->post([link = link_, label = std::string(label)] {
    AppCore* core = link->core;
    if (core == nullptr) return;
    auto it = core->windows_.find(label);
    if (it != core->windows_.end()) core->on_window_closed(it->second->view());
  });
  return {};
}

void AppCore::exit(int code) {
  // The first code wins: exit(1) then exit(0) makes run return 1.
  if (!exit_code_) exit_code_ = code;
  if (started_) backend_->quit();
}

const Image* AppCore::default_window_icon() const {
  return context_.default_window_icon ? &*context_.default_window_icon : nullptr;
}

int AppCore::run() {
  // With an exit code already set the loop is never entered; a loop that ends without one returns
  // 0.
  if (!exit_code_) backend_->run();
  quit_signals_.reset();
  release_plugins();
  return exit_code_.value_or(0);
}

void AppCore::post(Task work) {
  backend_->post(std::move(work));
}

Result<void> AppCore::open_url(const std::string& url) {
  return backend_->open_url(url);
}

void AppCore::release_plugins() {
  // Guards against a second release from run, restart and the destructor.
  if (released_) return;
  released_ = true;
  for (auto& p : plugins_) p->release();
}

Result<void> AppCore::register_plugin(std::unique_ptr<Plugin> plugin) {
  for (const auto& p : plugins_) {
    // Names are compared against every plugin, areas included.
    if (p->name() == plugin->name()) {
      return make_error("a facility named `" + std::string(plugin->name()) +
                        "` is already registered");
    }
  }
  // Set up before it is stored, so a plugin whose setup fails is not kept.
  auto set_up = plugin->setup(*this, context_);
  if (!set_up) return set_up;
  plugins_.push_back(std::move(plugin));
  return {};
}

void AppCore::restart() {
  // Plugins are released before the new process starts; a failed start is only printed and the
  // program still exits with 0.
  release_plugins();
  if (auto started = start_detached(own_executable(), own_arguments()); !started) {
    std::fprintf(stderr, "restart failed: %s\n", started.message().c_str());
  }
  exit(0);
}

std::string AppCore::main_world_scripts() const {
  // Context scripts come first, then each plugin's non-empty script in plugin order, each followed
  // by a newline: "a", "b" and a plugin's "c" give "a\nb\nc\n".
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

Result<Window*> AppCore::create_window(const WindowDefinition& d) {
  if (d.label.empty()) return make_error("a window label must not be empty");
  if (windows_.count(d.label) != 0) {
    return make_error("a window with label `" + d.label + "` already exists");
  }
  // View ids start at 1, leaving 0 for "no view" in page_views_.
  const ViewId view = ++next_view_;
  auto native = backend_->create_window(d, PageScripts{main_world_scripts()}, view);
  if (!native) return native.error();
  // Kept because the owning pointer is moved into the CoreWindow on the next line.
  NativeWindow* n = native->get();
  auto window = std::make_unique<CoreWindow>(d.label, view, std::move(*native));
  CoreWindow* w = window.get();
  windows_.emplace(d.label, std::move(window));
  View& v = views_[view];
  v.label = d.label;
  v.window = w;
  v.target = page_address(d.url);
  // The product name, when configured, replaces the window title on error pages.
  v.title = context_.config.product_name.value_or(d.title);
  // A page number is given before navigating so that calls from the first document have one.
  new_page(v);
  n->navigate(v.target);
  if (d.visible) n->show();
  events_->emit(std::string(areas::kShellEventPrefix) + "window-created", Json{{"label", d.label}});
  return static_cast<Window*>(w);
}

void AppCore::drop_page(View& view) {
  // Page 0 means no page was ever made for this view.
  if (view.page == 0) return;
  // Channel sinks made for this page see the flag and stop sending.
  view.live->store(false);
  page_views_.erase(view.page);
  for (auto it = resources_.begin(); it != resources_.end();) {
    // Every resource handed to this page is released with it.
    it = it->second.page == view.page ? resources_.erase(it) : std::next(it);
  }
}

AppCore::CallerReading AppCore::read_caller(std::string_view address) {
  CallerReading reading;
  reading.address.assign(address);
  // An address that does not parse leaves origin empty, so every call from it is refused.
  if (auto url = parse_url(address)) {
    reading.page.local = url->scheme == kAssetScheme;
    // The local pages are served from one host only.
    if (!reading.page.local || url->host == "localhost") {
      reading.origin = caller_origin(*url, kAssetScheme);
    }
    reading.page.url = std::move(*url);
  }
  return reading;
}

void AppCore::new_page(View& view) {
  drop_page(view);
  // A fresh flag, so sinks of the old page keep the old one, now false.
  view.live = std::make_shared<std::atomic<bool>>(true);
  view.page = ++next_page_;
  // Cleared so that the next relay's document id is taken as the new one.
  view.document.clear();
  page_views_[view.page] = view.window != nullptr ? view.window->view() : 0;
}

AppCore::View* AppCore::view_of_page(std::uint64_t page) {
  auto it = page_views_.find(page);
  if (it == page_views_.end()) return nullptr;
  auto v = views_.find(it->second);
  // A page_views_ entry whose view has moved to a newer page, or no longer exists, yields null.
  if (v == views_.end() || v->second.page != page) return nullptr;
  return &v->second;
}

void AppCore::on_page_gone(ViewId view) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  new_page(it->second);
  // Reset so the next call's address is read again instead of reusing the old reading.
  it->second.caller.reset();  // the next page is read afresh
}

void AppCore::on_window_closed(ViewId view) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  View& v = it->second;
  drop_page(v);
  // Copied before erasing, since v is destroyed with its views_ entry.
  std::string label = v.label;
  views_.erase(it);
  // Destroys the CoreWindow and with it its native window.
  windows_.erase(label);
  events_->emit(std::string(areas::kShellEventPrefix) + "window-destroyed", Json{{"label", label}});
  // With its last window gone the application ends.
  if (windows_.empty() && ready_) exit(0);
}

// ---- recovery ----

void AppCore::load_target(View& view) {
  // Does nothing when the window or its native window is missing.
  if (view.window != nullptr && view.window->native() != nullptr) {
    view.window->native()->navigate(view.target);
  }
}

void AppCore::recover(ViewId id, View& view, const WindowRecovery::Step& step) {
  // A Reload step loads the target again; any other step shows an error page.
  if (step.kind == WindowRecovery::Step::Kind::Reload) {
    load_target(view);
    return;
  }
  if (view.window == nullptr || view.window->native() == nullptr) return;
  view.window->native()->show_error_page(
      error_page_html(view.title, step.trouble, view.target, step.retry_after.has_value()),
      view.target);
  if (!step.retry_after) return;
  // The attempt number is handed back to WindowRecovery on retry, and its answer decides whether
  // the target loads.
  backend_->post_after(*step.retry_after, [link = link_, id, attempt = step.attempt] {
    if (AppCore* core = link->core) core->try_again(id, attempt);
  });
}

void AppCore::try_again(ViewId id, std::uint64_t attempt) {
  auto it = views_.find(id);
  if (it != views_.end() && it->second.recovery.try_again(attempt)) load_target(it->second);
}

void AppCore::on_load_failed(ViewId id, std::string_view address, LoadFailure failure) {
  auto it = views_.find(id);
  if (it == views_.end()) return;
  View& view = it->second;
  // What the window asked for is what it tries again.
  if (!address.empty()) view.target.assign(address);
  recover(id, view, view.recovery.load_failed(failure));
}

void AppCore::on_page_shown(ViewId id, std::string_view address) {
  auto it = views_.find(id);
  if (it == views_.end()) return;
  // Later reloads then go to the page actually shown.
  if (!address.empty()) it->second.target.assign(address);
  it->second.recovery.page_shown();
}

void AppCore::on_page_process_ended(ViewId id) {
  auto it = views_.find(id);
  if (it == views_.end()) return;
  View& view = it->second;
  // The document ended with its process, so a new page number drops its pending answers, channels
  // and resources before recovery starts.
  new_page(view);
  recover(id, view, view.recovery.process_ended(backend_->now()));
}

void AppCore::on_retry_asked(ViewId id) {
  auto it = views_.find(id);
  if (it != views_.end() && it->second.recovery.retry_asked()) load_target(it->second);
}

void AppCore::on_network_back() {
  for (auto& [id, view] : views_) {
    // Every view whose recovery asks for it reloads.
    if (view.recovery.network_back()) load_target(view);
  }
}

// ---- the page-call path ----

void AppCore::on_page_message(ViewId view_id, std::string_view address, std::string_view message,
                              std::unique_ptr<PageReply> reply) {
  auto found = views_.find(view_id);
  auto relay = split_relay_message(message);
  // An unknown view or a message without two newlines is refused outright, without a JSON reply.
  if (found == views_.end() || !relay) {
    reply->refuse("invalid page call: not a relay call");
    return;
  }
  View& view = found->second;

  std::uint64_t id = 0;
  auto call = parse_page_call(relay->call, &id);
  if (!call) {
    // parse_page_call may still have read the call id; a non-zero id gets a failed reply the page
    // can match, 0 gets a refusal.
    if (id != 0) {
      reply->answer(page_reply(id, false, json_string(call.message())));
    } else {
      reply->refuse(call.message());
    }
    return;
  }

  // The relay's stamp must be the origin of the page the web view shows: an iframe, an error
  // page or a page that is already being left cannot pass for it. The address is read once while
  // it stays the same text: reading it costs more than the other checks together.
  if (!view.caller || view.caller->address != address) view.caller = read_caller(address);
  const CallerReading& caller = *view.caller;
  // No origin, or a stamp that differs from it, gives a failed reply naming the command.
  if (!caller.origin || *caller.origin != relay->stamp) {
    reply->answer(page_reply(call->id, false, json_string(refusal(call->command))));
    return;
  }
  // Another document than the one that called before: the view moved on without telling.
  if (view.document.empty()) {
    view.document.assign(relay->document);
  } else if (view.document != relay->document) {
    // The new page number drops the old document's resources, channels and pending answers.
    new_page(view);
    view.document.assign(relay->document);
  }
  const std::string& label = view.label;
  // The window and web-view labels are the same label, as each window has one view.
  auto admitted = check_access(context_.access.resolved, call->command, label, label, caller.page);
  if (!admitted) {
    reply->answer(page_reply(call->id, false, json_string(admitted.message())));
    return;
  }

  // Shared so that the resolver and any task posted from it hold one record.
  auto pending =
      std::make_shared<PendingCall>(PendingCall{view_id, view.page, call->id, std::move(reply)});
  Invoke invoke;
  invoke.command = std::move(call->command);
  invoke.payload = std::move(call->args);
  invoke.window_label = label;
  invoke.webview_label = label;
  invoke.grant = std::move(*admitted);
  invoke.app = this;
  invoke.page = view.page;
  invoke.local_page = caller.page.local;
  invoke.resolver = InvokeResolver([link = link_, pending](bool ok, std::string json_text) mutable {
    std::string answer = page_reply(pending->id, ok, json_text);
    AppCore* core = link->core;
    // Reading the atomic pointer without the lock is enough on the main thread, where the core is
    // destroyed.
    if (core != nullptr && core->backend_->on_main_thread()) {
      core->deliver(*pending, answer);
      return;
    }
    // The web view is touched on the main thread only.
    std::lock_guard lock(link->mutex);
    // Read again under the lock, since the core may have been unlinked after the first read.
    core = link->core;
    if (core == nullptr) return;
    core->backend_->post([link, p = std::move(pending), answer = std::move(answer)]() mutable {
      if (AppCore* now = link->core) now->deliver(*p, answer);
    });
  });
  dispatch(invoke);
}

void AppCore::deliver(PendingCall& call, const std::string& answer) {
  // A null reply means the call was already answered.
  if (!call.reply) return;
  auto view = views_.find(call.view);
  // A page that is gone gets no answer; its reply channel is simply let go.
  if (view == views_.end() || view->second.page != call.page) return;
  std::exchange(call.reply, nullptr)->answer(answer);
}

void AppCore::dispatch(Invoke& call) {
  bool handled = false;
  std::string_view key = call.command;
  constexpr std::string_view kPrefix = "plugin:";
  // A key like "plugin:app|name" goes to the plugin "app" with the command "name"; a "plugin:" key
  // without '|' or with no such plugin stays unhandled.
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
    // Keys without the prefix go to the user's handler, when there is one.
    handled = handler_(call);
  }
  // Unhandled calls are rejected here so that every call gets an answer.
  if (!handled) call.resolver.reject(Json("Command " + call.command + " not found"));
}

// ---- channels and resources ----

Result<Channel> AppCore::channel(const Invoke& call, std::uint64_t channel_id) {
  View* view = view_of_page(call.page);
  if (view == nullptr) return make_error("the page that opened the channel is gone");
  // The sink gets the view's current live flag, so it stops sending once this page is replaced.
  return Channel(std::make_shared<PageChannelSink>(link_, call.page, view->live), channel_id);
}

void AppCore::push(std::uint64_t page, std::uint64_t channel, const std::string& text) {
  View* view = view_of_page(page);
  // A page that never called has no document id to address, so its pushes are dropped.
  if (view == nullptr || view->window == nullptr || view->document.empty()) return;
  view->window->native()->push(view->document, page_reply(channel, true, text));
}

Result<ResourceId> AppCore::add_resource(const Invoke& call, std::shared_ptr<Resource> object) {
  if (view_of_page(call.page) == nullptr) return make_error("the page that asked is gone");
  // Ids start at 1 and are not reused while the core lives.
  const ResourceId rid = ++next_resource_;
  resources_.emplace(rid, Held{call.page, std::move(object)});
  return rid;
}

Result<std::shared_ptr<Resource>> AppCore::resource(const Invoke& call, ResourceId rid) {
  auto it = resources_.find(rid);
  // A handle of another page gives the same error as an unknown one.
  if (it == resources_.end() || it->second.page != call.page) {
    return make_error(unknown_resource_text(rid));
  }
  return it->second.object;
}

Result<void> AppCore::close_resource(const Invoke& call, ResourceId rid) {
  auto it = resources_.find(rid);
  if (it == resources_.end() || it->second.page != call.page) {
    return make_error(unknown_resource_text(rid));
  }
  // Only the core's reference is dropped; the object lives on while others hold it.
  resources_.erase(it);
  return {};
}

}  // namespace shell
