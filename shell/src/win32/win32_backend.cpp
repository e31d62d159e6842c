// The Win32 backend: top-level windows with the engine's web view, the page channel over the
// view's string messages, the message loop, and the desktop's handler for addresses.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "area_window_win32.hpp"
#include "areas/media_permission.hpp"
#include "areas/navigation_policy.hpp"
#include "asset_scheme.hpp"
#include "backend.hpp"
#include "desktop_open.hpp"
#include "desktop_win32.hpp"
#include "environment_options.hpp"
#include "network_watch.hpp"
#include "page_relay.hpp"
#include "shell/app_context.hpp"
#include "webview_loader.hpp"
#include "webview_window.hpp"

namespace shell::win32 {
namespace {

// The relay runs in the page's world (the engine has no other for added scripts), top frame only;
// the program trusts none of it: the sender's address is taken from the engine, not from here.
// Replies and pushes come back as "<document id>\n<text>" and reach this document only.
constexpr const char* kRelayTransport = R"JS(function (documentId, deliver) {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  webview.addEventListener("message", function (event) {
    const data = event.data;
    if (typeof data !== "string") return;
    const cut = data.indexOf("\n");
    if (cut < 0 || data.slice(0, cut) !== documentId) return;
    deliver(data.slice(cut + 1));
  });
  const post = webview.postMessage.bind(webview);
  return function (message) {
    post(message);
  };
})JS";

// The message id on the hidden task window for posted work; its lparam carries a heap Posted that
// task_proc takes over and deletes. Being in the WM_APP range keeps it clear of system message
// ids.
constexpr UINT kRunTask = WM_APP + 0x40;

// Runs f so that no exception leaves an engine callback or a window procedure: any exception is
// printed to stderr with where, and the process aborts.
template <class F>
void guarded(const char* where, F&& f) {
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

// The relay's document id: the second line of its message.
std::string document_of(std::string_view message) {
  const size_t first = message.find('\n');
  if (first == std::string_view::npos) return {};
  const size_t second = message.find('\n', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(message.substr(first + 1, second - first - 1));
}

// Returns an empty path when the shell call fails.
std::wstring local_app_data() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return {};
  }
  return path;
}

class Win32Backend;

// Owns the WebViewWindow and wraps it as a NativeWindow. window_ is declared before area_, so it
// is built first and *window_ is valid when make_area_window reads it.
class Win32Window final : public NativeWindow {
 public:
  explicit Win32Window(std::unique_ptr<WebViewWindow> window)
      : window_(std::move(window)), area_(make_area_window(*window_)) {}
  void show() override { window_->show(); }
  void hide() override { window_->hide(); }
  // Shows the window first, so a hidden window also comes forward when focused.
  void focus() override {
    window_->show();
    window_->focus();
  }
  bool visible() const override { return window_->visible(); }
  void navigate(const std::string& address) override { window_->navigate(address); }
  // The second argument is not used on this platform.
  void show_error_page(const std::string& html, const std::string&) override {
    window_->show_error_page(html);
  }
  void push(std::string_view document, std::string_view text) override {
    std::string message(document);
    message += '\n';
    message += text;
    window_->post(message);
  }
  // Gives no area while the window has no native handle.
  areas::AreaWindow* area() override { return window_->hwnd() != nullptr ? area_.get() : nullptr; }
  WebViewWindow& window() { return *window_; }

 private:
  std::unique_ptr<WebViewWindow> window_;
  std::unique_ptr<areas::AreaWindow> area_;
};

// Answers one page call. The raw window pointer is used only while the window's lifetime token
// lives, so an answer that comes after the window is destroyed is dropped. A message without a
// document id is never answered.
class Win32PageReply final : public PageReply {
 public:
  Win32PageReply(std::weak_ptr<bool> alive, WebViewWindow* window, std::string document)
      : alive_(std::move(alive)), window_(window), document_(std::move(document)) {}
  void answer(std::string_view text) override {
    if (alive_.expired() || document_.empty()) return;
    std::string message = document_;
    message += '\n';
    message += text;
    window_->post(message);
  }
  // A message that is no call gets no answer: the relay has no promise waiting for it.
  void refuse(std::string_view) override {}

 private:
  std::weak_ptr<bool> alive_;
  WebViewWindow* window_;
  std::string document_;
};

// Owns the engine environment and a hidden task window. Posted work and timers arrive on that
// window, and its GWLP_USERDATA points back at this backend so task_proc can find timers_.
class Win32Backend final : public Backend {
 public:
  explicit Win32Backend(const ShellOptions& options)
      : main_thread_(GetCurrentThreadId()),
        open_outside_(options.open_outside),
        desktop_(make_desktop()) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = task_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KeelMainThread";
    RegisterClassW(&wc);
    // A message-only window (HWND_MESSAGE) is never shown, but it still receives posted messages
    // and WM_TIMER on this thread.
    tasks_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    // For the timers, which run on this window.
    if (tasks_ != nullptr)
      SetWindowLongPtrW(tasks_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // The network watch goes first because its callbacks post to this backend. Clearing the user
  // data before DestroyWindow makes task_proc ignore any late timer. CoUninitialize runs only when
  // start's CoInitializeEx succeeded.
  ~Win32Backend() override {
    network_.reset();
    if (tasks_ != nullptr) {
      SetWindowLongPtrW(tasks_, GWLP_USERDATA, 0);
      DestroyWindow(tasks_);
    }
    environment_.Reset();
    if (com_) CoUninitialize();
  }

  // Must run before create_window, which reads context_ and environment_. Blocks until the engine
  // environment exists, pumping this thread's messages in the meantime.
  Result<void> start(const AppContext& context, BackendEvents& events) override {
    context_ = &context;
    events_ = &events;
    // SUCCEEDED also counts S_FALSE (COM already initialized on this thread), which still needs
    // the matching CoUninitialize.
    com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    auto loader = load_webview_loader();
    if (!loader) return make_error("WebView2 runtime missing: " + loader.message());
    auto version = (*loader)->runtime_version();
    if (!version) return make_error("WebView2 runtime missing: " + version.message());

    // The environment is the process's: the first created window's engine switches apply.
    std::string switches;
    // Takes the switches of the first window marked create that has any; later windows' switches
    // are ignored.
    for (const auto& w : context.config.windows) {
      if (w.create && w.additional_browser_args) {
        switches = *w.additional_browser_args;
        break;
      }
    }
    const std::wstring data =
        local_app_data() + L"\\" + wide(context.config.identifier) + L"\\EBWebView";
    auto options = make_environment_options(wide(switches), {wide(kAssetScheme)});
    // E_PENDING marks "no answer yet" until the completion handler stores the engine's HRESULT.
    HRESULT result = E_PENDING;
    auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this, &result](HRESULT hr, ICoreWebView2Environment* environment) {
          result = hr;
          environment_ = environment;
          return S_OK;
        });
    const HRESULT started = (*loader)->create_environment(data.c_str(), options.Get(), done.Get());
    if (FAILED(started)) return make_error("WebView2 runtime missing: " + hresult_text(started));
    // The engine answers from this thread's message loop.
    const DWORD deadline = GetTickCount() + 60000;
    // The signed difference keeps working when GetTickCount wraps past 2^32 ms. Example: deadline
    // 0x10 with now 0xFFFFFFF0 gives 0x20, so the loop keeps waiting.
    while (result == E_PENDING && static_cast<LONG>(deadline - GetTickCount()) > 0) {
      MSG msg;
      // With no handles, this returns WAIT_OBJECT_0 only when input is queued. Otherwise it times
      // out after 100 ms, so the deadline is checked again.
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
    }
    if (result == E_PENDING) return make_error("the web-view engine did not start within 60 s");
    if (FAILED(result) || !environment_) {
      return make_error("the web-view engine could not start: " + hresult_text(result));
    }
    // Network changes are handed to the main thread through post, then reported as
    // on_network_back.
    network_ = std::make_unique<NetworkWatch>(
        [this](Task work) { post(std::move(work)); },
        [this] { guarded("network change", [&] { events_->on_network_back(); }); });
    return {};
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                      const PageScripts& scripts,
                                                      ViewId view) override {
    // The relay script is always first, followed by the main-world script when one is given.
    std::vector<std::string> added{page_relay_script(kRelayTransport)};
    if (!scripts.main_world.empty()) added.push_back(scripts.main_world);
    // The events need the window, but it exists only once create returns. This shared cell is null
    // until it is filled just before the window is handed out.
    auto holder = std::make_shared<WebViewWindow*>(nullptr);
    WebViewEvents events;
    events.on_message = [this, view, holder](const std::string& address, std::string_view message) {
      guarded("page call", [&] {
        auto reply =
            std::make_unique<Win32PageReply>((*holder)->lifetime(), *holder, document_of(message));
        events_->on_page_message(view, address, message, std::move(reply));
      });
    };
    events.on_page_gone = [this, view] {
      guarded("navigation", [&] { events_->on_page_gone(view); });
    };
    events.on_closed = [this, view] {
      guarded("window close", [&] { events_->on_window_closed(view); });
    };
    events.on_load_failed = [this, view](const std::string& uri, LoadFailure failure) {
      guarded("failed load", [&] { events_->on_load_failed(view, uri, failure); });
    };
    events.on_page_shown = [this, view](const std::string& uri) {
      guarded("navigation", [&] { events_->on_page_shown(view, uri); });
    };
    events.on_process_ended = [this, view] {
      guarded("page process end", [&] { events_->on_page_process_ended(view); });
    };
    // Not from inside the engine's event: the load it starts would cut into it.
    events.on_retry = [this, view] { post([this, view] { events_->on_retry_asked(view); }); };
    // Rules are worked out once per window and copied into each handler.
    const areas::NavigationRules rules = areas::navigation_rules(*context_);
    events.allow_navigation = [this, holder, rules](const std::string& uri) {
      areas::NavigationRequest request;
      request.target = uri;
      // Before the window pointer is set, the current address counts as "".
      const std::string current = *holder != nullptr ? (*holder)->address() : std::string();
      request.current = current;
      const areas::Navigation decision = areas::decide_navigation(request, rules);
      // OpenOutside sends the address to the desktop and cancels it here. Only Allow lets the view
      // navigate.
      if (decision == areas::Navigation::OpenOutside) hand_outside(uri);
      return decision == areas::Navigation::Allow;
    };
    // The window is never opened in the app. Only an OpenOutside decision does anything; every
    // other decision drops it.
    events.on_new_window = [this, rules](const std::string& uri) {
      areas::NavigationRequest request;
      request.target = uri;
      request.new_window = true;
      if (areas::decide_navigation(request, rules) == areas::Navigation::OpenOutside) {
        hand_outside(uri);
      }
    };
    // The grant for this window's label is decided once, when the window is created.
    const bool granted = areas::window_label_granted(*context_, definition.label);
    events.permission = [rules, granted](const std::string& uri, int kind) {
      // Camera and microphone count as user media; every other kind counts as Other.
      const bool media = kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA ||
                         kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE;
      return permission_state(areas::decide_permission(
          media ? areas::PermissionKind::UserMedia : areas::PermissionKind::Other, uri, granted,
          rules));
    };
    // Only Grant returns true, so an Ask answer stops the capture.
    events.allow_screen_capture = [rules, granted](const std::string& uri) {
      return areas::decide_permission(areas::PermissionKind::DisplayCapture, uri, granted, rules) ==
             areas::PermissionAnswer::Grant;
    };
    events.serve_local = [this](const std::string& uri) {
      // With no context, asset_response gets no asset source.
      AssetResponse answer = asset_response(context_ ? context_->assets.get() : nullptr, uri);
      return LocalResponse{answer.status, answer.reason, answer.content_type,
                           std::string(answer.body.begin(), answer.body.end())};
    };
    auto window = WebViewWindow::create(environment_.Get(), definition, std::move(added),
                                        std::string(kAssetScheme), std::move(events));
    // On failure the holder stays null and the events are dropped along with the failed create.
    if (!window) return window.error();
    *holder = window->get();
    return std::unique_ptr<NativeWindow>(new Win32Window(std::move(*window)));
  }

  // Stops on WM_QUIT, on a GetMessage error (-1), or once quitting_ is set. The flag is only
  // checked after a message is dispatched.
  void run() override {
    MSG msg;
    while (!quitting_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The two WM_NULL messages wake a GetMessage that is blocked, so run sees quitting_.
  void quit() override {
    quitting_ = true;
    PostThreadMessageW(main_thread_, WM_NULL, 0, 0);
    PostMessageW(tasks_, WM_NULL, 0, 0);
  }
  // Once posting succeeds, the box belongs to the message and task_proc deletes it; if posting
  // fails it is deleted here. The weak token lets task_proc drop the work after the backend is
  // gone.
  void post(Task work) override {
    auto* boxed = new Posted{std::move(work), alive_};
    if (!PostMessageW(tasks_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }
  // Timer ids start at 1 and are never reused. If SetTimer fails, the work is removed so it cannot
  // linger in timers_.
  void post_after(std::chrono::milliseconds delay, Task work) override {
    const UINT_PTR id = ++last_timer_;
    timers_[id] = std::move(work);
    if (SetTimer(tasks_, id, static_cast<UINT>(delay.count()), nullptr) == 0) timers_.erase(id);
  }
  bool on_main_thread() const override { return GetCurrentThreadId() == main_thread_; }
  Result<void> open_url(const std::string& url) override { return open_with_desktop(url); }
  const areas::Desktop* desktop() const override { return desktop_.get(); }

 private:
  struct Posted {
    Task work;
    std::weak_ptr<bool> alive;
  };

  static LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_TIMER) {
      // Killing the timer before anything else makes each timer fire at most once.
      KillTimer(hwnd, wparam);
      auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self == nullptr) return 0;
      auto it = self->timers_.find(wparam);
      if (it == self->timers_.end()) return 0;
      // The work is moved out and its entry erased before it runs, so it can call post_after
      // without disturbing the map during the call.
      Task work = std::move(it->second);
      self->timers_.erase(it);
      guarded("main-thread work", [&] { work(); });
      return 0;
    }
    if (message == kRunTask) {
      // The unique_ptr frees the box whether or not the work runs.
      std::unique_ptr<Posted> posted(reinterpret_cast<Posted*>(lparam));
      // Work posted to an application that is gone is dropped, unrun.
      if (!posted->alive.expired()) guarded("main-thread work", [&] { posted->work(); });
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // Nothing else to do when it fails: the window stays where it is.
  void hand_outside(const std::string& address) {
    if (open_outside_) {
      open_outside_(address);
      return;
    }
    auto opened = open_with_desktop(address);
    if (!opened)
      std::fprintf(stderr, "opening %s failed: %s\n", address.c_str(), opened.message().c_str());
  }

  // Asking is the engine's own prompt, which leaves the window running and remembers the answer
  // per origin.
  static COREWEBVIEW2_PERMISSION_STATE permission_state(areas::PermissionAnswer answer) {
    // Deny, and any value not listed, ends up as DENY.
    switch (answer) {
      case areas::PermissionAnswer::Ask:
        return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
      case areas::PermissionAnswer::Grant:
        return COREWEBVIEW2_PERMISSION_STATE_ALLOW;
      case areas::PermissionAnswer::Deny:
        break;
    }
    return COREWEBVIEW2_PERMISSION_STATE_DENY;
  }

  // Formats the code as eight hex digits, e.g. E_FAIL gives "0x80004005"; the 16-byte buffer fits
  // those 11 characters with the terminator.
  static std::string hresult_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
  }

  // The thread that built the backend; on_main_thread compares the caller's thread against it.
  DWORD main_thread_;
  std::function<void(const std::string&)> open_outside_;
  HWND tasks_ = nullptr;
  std::map<UINT_PTR, Task> timers_;
  UINT_PTR last_timer_ = 0;
  bool com_ = false;
  bool quitting_ = false;
  // Expires when the backend is destroyed, so posted work that is still queued is dropped without
  // running.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Both are set by start and are null before it runs.
  const AppContext* context_ = nullptr;
  BackendEvents* events_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  std::unique_ptr<areas::Desktop> desktop_;
  std::unique_ptr<NetworkWatch> network_;
};

}  // namespace
}  // namespace shell::win32

namespace shell {

// Returns the Win32 backend; start must succeed before windows are created on it.
std::unique_ptr<Backend> make_platform_backend(const ShellOptions& options) {
  return std::make_unique<win32::Win32Backend>(options);
}

}  // namespace shell
