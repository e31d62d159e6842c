/*
 * Hosts one web view in a top-level window and passes the engine's events to the program's
 * WebViewEvents callbacks. create registers the window class once, makes the window and asks the
 * environment for a controller. attach runs when the engine answers: it sets up the view,
 * subscribes to events and runs work queued by when_ready. navigate, show_error_page and post all
 * go through when_ready, so they may be called before the engine is ready. The handlers and the
 * navigation calls share shell_target_, error_page_asked_ and error_navigation_ to tell loads
 * started by the program and the error page apart from the page's own navigations.
 */
#include "webview_window.hpp"

#include <shlwapi.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <utility>

#include "error_page.hpp"

namespace shell::win32 {
namespace {

// A COM string result, freed when it goes.
struct CoString {
  // COM getters fill text through out(). It is freed once, at the end of scope, and CoTaskMemFree
  // accepts null, so a getter that failed leaves nothing to leak.
  LPWSTR text = nullptr;
  ~CoString() { CoTaskMemFree(text); }
  LPWSTR* out() { return &text; }
};

DWORD window_style(const WindowDefinition& d) {
  // Without decorations the window is a bare popup. The flags below are then removed from
  // whichever style was chosen; not resizable drops both the sizing border and maximize.
  DWORD style = d.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  if (!d.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!d.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!d.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  return style;
}

UINT dpi_of(HWND hwnd) {
  // With a null hwnd, GetDC gives the screen's DC, so the result is the system DPI; 96 is used
  // when there is no DC or no value.
  HDC dc = GetDC(hwnd);
  const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc != nullptr) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer size of a window whose client area is width x height device-independent pixels.
SIZE outer_size(double width, double height, DWORD style, UINT dpi) {
  // Device-independent pixels are scaled to physical ones, and then the frame is added. At 144
  // DPI, 800 wide becomes a client area of 1200 px, plus the borders that AdjustWindowRectEx
  // computes.
  RECT r{0, 0, static_cast<LONG>(std::lround(width * dpi / 96.0)),
         static_cast<LONG>(std::lround(height * dpi / 96.0))};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

bool starts_with_scheme(const std::string& uri, const std::string& scheme) {
  return uri.size() > scheme.size() && uri.compare(0, scheme.size(), scheme) == 0 &&
         uri[scheme.size()] == ':';
}

// The failures another try may mend; nullopt for the rest (a stopped navigation, an answer the
// server gave, credentials asked for), which keep the engine's own handling.
std::optional<LoadFailure> load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  // The statuses here get a LoadFailure; any other status falls to default and yields nullopt.
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::Insecure;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailure::HostNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailure::Refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailure::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::Offline;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return LoadFailure::Network;
    default:
      return std::nullopt;
  }
}

bool is_web_address(const std::string& uri) {
  // Only lower-case http and https count, so addresses of the local scheme and strings such as
  // about:blank do not.
  return starts_with_scheme(uri, "https") || starts_with_scheme(uri, "http");
}

}  // namespace

std::wstring wide(std::string_view text) {
  // The conversion is done in two calls: the first measures the UTF-16 length and the second fills
  // the string. Empty input returns early.
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count n includes the terminating null, so the string is sized n - 1. For
  // L"ab", n is 3 and the result has 2 bytes.
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string top_frame_only(std::string_view script) {
  // A block, not a function: the script's own top-level declarations stay global. The shell's
  // error page is shown from a string, at about:blank: nothing acts there.
  std::string out = "if (window === window.top && location.href !== \"about:blank\") {\n";
  out += script;
  out += "\n}\n";
  return out;
}

Result<std::unique_ptr<WebViewWindow>> WebViewWindow::create(ICoreWebView2Environment* environment,
                                                             const WindowDefinition& definition,
                                                             std::vector<std::string> scripts,
                                                             std::string local_scheme,
                                                             WebViewEvents events) {
  // A function-local static registers the class once per process, on the first create. If that
  // registration failed, every later create fails as well, with no new attempt.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's own icon (resource 1) when it has one, else the system's.
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (wc.hIcon == nullptr)
      wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return make_error("the window class cannot be registered");
  if (environment == nullptr) return make_error("no web-view environment");

  std::unique_ptr<WebViewWindow> w(new WebViewWindow);
  w->definition_ = definition;
  w->scripts_ = std::move(scripts);
  w->local_scheme_ = std::move(local_scheme);
  w->events_ = std::move(events);
  w->environment_ = environment;

  const DWORD style = window_style(definition);
  // The window does not exist yet, so the size uses the system DPI; WM_DPICHANGED adjusts it once
  // the window is on a monitor with another DPI.
  const SIZE size = outer_size(definition.width, definition.height, style, dpi_of(nullptr));
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // The given position is used only when both x and y are set. Otherwise the window is centred in
  // the work area if asked, or else placed by the system. With a 1920-wide work area and an outer
  // width of 816, x is 552.
  if (definition.x && definition.y) {
    x = static_cast<int>(*definition.x);
    y = static_cast<int>(*definition.y);
  } else if (definition.center) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - size.cx) / 2;
    y = work.top + (work.bottom - work.top - size.cy) / 2;
  }
  const std::wstring title = wide(definition.title);
  const DWORD ex_style = definition.always_on_top ? WS_EX_TOPMOST : 0;
  // w.get() is the creation parameter: window_proc stores it, so handle() already receives
  // messages sent during CreateWindowExW.
  w->hwnd_ = CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, x, y, size.cx, size.cy,
                             nullptr, nullptr, GetModuleHandleW(nullptr), w.get());
  // Returning here destroys w. hwnd_ is still null, so the destructor does not call DestroyWindow.
  if (w->hwnd_ == nullptr) {
    return make_error("the window cannot be created (error " + std::to_string(GetLastError()) +
                      ")");
  }

  // The completion handler holds a raw pointer and only a weak view of alive_. If the window
  // object is gone by the time the engine answers, the new controller is closed and the window
  // object is not touched.
  WebViewWindow* self = w.get();
  std::weak_ptr<bool> alive = w->alive_;
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [self, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (alive.expired()) {
          if (controller != nullptr) controller->Close();
          return S_OK;
        }
        // The failure is kept in failure_ and logged. The window stays without a web view, and
        // work given to when_ready stays queued.
        if (FAILED(result) || controller == nullptr) {
          self->failure_ = FAILED(result) ? result : E_FAIL;
          std::fprintf(stderr, "web view: the engine could not create it (0x%08lX)\n",
                       static_cast<unsigned long>(self->failure_));
          return S_OK;
        }
        self->attach(controller);
        return S_OK;
      });
  // Creation is asynchronous: create returns before attach has run.
  const HRESULT hr = environment->CreateCoreWebView2Controller(w->hwnd_, done.Get());
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "the web view cannot be created (0x%08lX)",
                  static_cast<unsigned long>(hr));
    return make_error(text);
  }
  if (!definition.closable) {
    EnableMenuItem(GetSystemMenu(w->hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (definition.visible) {
    ShowWindow(w->hwnd_, definition.maximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    if (definition.focus) SetForegroundWindow(w->hwnd_);
  }
  // Fullscreen is applied after showing, so the placement that set_fullscreen saves is that of the
  // shown window.
  if (definition.fullscreen) w->set_fullscreen(true);
  return w;
}

// The handlers hold alive_ weakly. Once this object's members are destroyed it expires, and engine
// callbacks that arrive later return without touching the object.
WebViewWindow::~WebViewWindow() {
  *alive_ = false;
  if (controller_) controller_->Close();
  if (hwnd_ != nullptr) {
    // Closed by the program, not by the user: no report.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void WebViewWindow::attach(ICoreWebView2Controller* controller) {
  // If the view cannot be obtained, webview_ stays null and when_ready keeps queuing work that
  // never runs.
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
    failure_ = E_NOINTERFACE;
    return;
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    // Nothing native is reachable from the page but through the channel.
    settings->put_AreHostObjectsAllowed(FALSE);
    // Developer tools are off unless asked for, and scripts are on unless disabled.
    settings->put_AreDevToolsEnabled(definition_.devtools.value_or(false) ? TRUE : FALSE);
    settings->put_IsScriptEnabled(definition_.javascript_disabled ? FALSE : TRUE);
  }
  for (const auto& script : scripts_) {
    // Each script is registered before any navigation, wrapped by top_frame_only, so it runs in
    // every later top document.
    webview_->AddScriptToExecuteOnDocumentCreated(wide(top_frame_only(script)).c_str(), nullptr);
  }

  std::weak_ptr<bool> alive = alive_;
  // The same token is overwritten by every subscription and is never read again; no handler is
  // removed on its own.
  EventRegistrationToken token{};
  // Only the top document's messages reach this event (frames have events of their own, which
  // this window never listens to); the sender must still be what the view shows now.
  webview_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this, alive](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (alive.expired() || sender == nullptr || args == nullptr) return S_OK;
            CoString source;
            CoString current;
            if (FAILED(args->get_Source(source.out())) || source.text == nullptr) return S_OK;
            if (FAILED(sender->get_Source(current.out())) || current.text == nullptr) return S_OK;
            // A message whose source differs from the view's current address comes from a document
            // that is no longer shown, and it is dropped.
            if (std::wcscmp(source.text, current.text) != 0) return S_OK;
            CoString text;
            // Strings only: anything else fails here and is dropped.
            if (FAILED(args->TryGetWebMessageAsString(text.out())) || text.text == nullptr) {
              return S_OK;
            }
            if (events_.on_message) events_.on_message(utf8(current.text), utf8(text.text));
            return S_OK;
          })
          .Get(),
      &token);
  webview_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (alive.expired() || args == nullptr) return S_OK;
            CoString uri;
            args->get_Uri(uri.out());
            const std::string address = utf8(uri.text);
            // The error page's address is never loaded: its Retry is reported instead.
            if (starts_with_scheme(address, std::string(kErrorPageScheme))) {
              args->put_Cancel(TRUE);
              if (address == kRetryAddress && on_error_page_ && events_.on_retry) {
                events_.on_retry();
              }
              return S_OK;
            }
            UINT64 id = 0;
            args->get_NavigationId(&id);
            // The error page the shell asked for is no address of the page's: no policy applies.
            const bool error_page = error_page_asked_ && !is_web_address(address) &&
                                    !starts_with_scheme(address, local_scheme_);
            // A load the program itself started goes on unjudged, once.
            const bool own = !shell_target_.empty() && address == shell_target_;
            // The target is cleared at its first match, so a later navigation by the page to the
            // same address is judged again.
            if (own) shell_target_.clear();
            // Without allow_navigation, every navigation is allowed.
            if (!error_page && !own && events_.allow_navigation &&
                !events_.allow_navigation(address)) {
              args->put_Cancel(TRUE);
              return S_OK;
            }
            // The error page's id is recorded so that NavigationCompleted can recognise it. Any
            // other navigation clears that id and records starting_uri_, which completion reports
            // later use.
            if (error_page) {
              error_navigation_ = id;
            } else {
              starting_uri_ = address;
              error_navigation_ = 0;
            }
            // Both flags are reset on every navigation that goes on, so error-page state never
            // carries over to the next page.
            error_page_asked_ = false;
            on_error_page_ = false;
            if (events_.on_page_gone) events_.on_page_gone();
            return S_OK;
          })
          .Get(),
      &token);
  webview_->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (alive.expired() || args == nullptr) return S_OK;
            UINT64 id = 0;
            args->get_NavigationId(&id);
            // The error page's navigation, also should the engine not have announced it.
            if ((error_navigation_ != 0 && id == error_navigation_) || error_page_asked_) {
              error_page_asked_ = false;
              on_error_page_ = true;
              return S_OK;
            }
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            if (success) {
              // Reports the address recorded when the navigation started, not the view's current
              // address.
              if (events_.on_page_shown) events_.on_page_shown(starting_uri_);
              return S_OK;
            }
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            // A status with no LoadFailure produces no on_load_failed, so the engine's own
            // handling stays.
            const auto failure = load_failure_of(status);
            if (failure && events_.on_load_failed) events_.on_load_failed(starting_uri_, *failure);
            return S_OK;
          })
          .Get(),
      &token);
  webview_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (alive.expired() || args == nullptr) return S_OK;
            // No window of the engine's own: the address goes where the program says.
            args->put_Handled(TRUE);
            CoString uri;
            args->get_Uri(uri.out());
            if (events_.on_new_window) events_.on_new_window(utf8(uri.text));
            return S_OK;
          })
          .Get(),
      &token);
  webview_->add_PermissionRequested(
      make_handler<ICoreWebView2PermissionRequestedEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            if (alive.expired() || args == nullptr) return S_OK;
            CoString uri;
            args->get_Uri(uri.out());
            COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
            args->get_PermissionKind(&kind);
            // Without a permission callback, every request is denied.
            args->put_State(events_.permission ? events_.permission(utf8(uri.text), kind)
                                               : COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
          })
          .Get(),
      &token);
  // Runtimes before the event let the engine's own picker decide alone.
  ComPtr<ICoreWebView2_27> with_capture;
  if (SUCCEEDED(webview_.As(&with_capture)) && with_capture) {
    with_capture->add_ScreenCaptureStarting(
        make_handler<ICoreWebView2ScreenCaptureStartingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args) {
              if (alive.expired() || args == nullptr) return S_OK;
              // The frame that asked, which may be another origin's inside the page.
              ComPtr<ICoreWebView2FrameInfo> frame;
              CoString uri;
              if (SUCCEEDED(args->get_OriginalSourceFrameInfo(&frame)) && frame) {
                frame->get_Source(uri.out());
              }
              // Without allow_screen_capture every capture is cancelled. When the frame
              // information is unavailable, the callback gets an empty address.
              const bool allow =
                  events_.allow_screen_capture && events_.allow_screen_capture(utf8(uri.text));
              if (!allow) args->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
  }
  webview_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this, alive](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            if (alive.expired() || args == nullptr) return S_OK;
            COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            args->get_ProcessFailedKind(&kind);
            // A page process that exited or stopped responding goes to on_process_ended when it is
            // set. Otherwise, and for every other kind of failure, page-gone is reported and the
            // view reloads.
            const bool page_process =
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
            if (page_process && events_.on_process_ended) {
              events_.on_process_ended();
              return S_OK;
            }
            std::fprintf(stderr, "web view: a process of the engine failed (kind %d); reloading\n",
                         static_cast<int>(kind));
            if (events_.on_page_gone) events_.on_page_gone();
            webview_->Reload();
            return S_OK;
          })
          .Get(),
      &token);
  if (!local_scheme_.empty()) {
    // The "scheme:*" filter raises the event only for the local scheme; the handler still checks
    // the prefix itself.
    webview_->AddWebResourceRequestedFilter(wide(local_scheme_ + ":*").c_str(),
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              if (alive.expired() || args == nullptr) return S_OK;
              ComPtr<ICoreWebView2WebResourceRequest> request;
              if (FAILED(args->get_Request(&request)) || !request) return S_OK;
              CoString uri;
              request->get_Uri(uri.out());
              const std::string address = utf8(uri.text);
              // A request left unanswered here gets no response from this handler.
              if (!starts_with_scheme(address, local_scheme_) || !events_.serve_local) return S_OK;
              const LocalResponse answer = events_.serve_local(address);
              ComPtr<IStream> body;
              // SHCreateMemStream copies the body into a new stream, and Attach takes over the
              // returned reference without adding another.
              body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                            static_cast<UINT>(answer.body.size())));
              // The only header sent is the content type; "text/html" becomes "Content-Type:
              // text/html".
              const std::wstring headers = wide("Content-Type: " + answer.content_type);
              ComPtr<ICoreWebView2WebResourceResponse> response;
              // If the response cannot be made, none is set, as with an unmatched request.
              if (SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), answer.status,
                                                                    wide(answer.reason).c_str(),
                                                                    headers.c_str(), &response))) {
                args->put_Response(response.Get());
              }
              return S_OK;
            })
            .Get(),
        &token);
  }
  // The bounds are set to the client area before the view is shown.
  fit();
  controller_->put_IsVisible(TRUE);
  // Queued work runs last, in call order, so navigations asked for early already see every handler
  // registered above.
  while (!waiting_.empty()) {
    auto work = std::move(waiting_.front());
    waiting_.pop_front();
    work();
  }
}

void WebViewWindow::when_ready(std::function<void()> work) {
  // Before attach, work is queued; after it, work runs at once on the calling thread.
  if (webview_) {
    work();
  } else {
    waiting_.push_back(std::move(work));
  }
}

void WebViewWindow::fit() {
  // Called from attach and on every WM_SIZE; before the controller exists there is nothing to
  // resize.
  if (!controller_ || hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

void WebViewWindow::show() {
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_SHOW);
}

void WebViewWindow::hide() {
  if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
}

void WebViewWindow::focus() {
  if (hwnd_ == nullptr) return;
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

RECT WebViewWindow::webview_bounds() const {
  RECT r{};
  // Before the controller exists, this falls back to the window's client area.
  if (controller_ && SUCCEEDED(controller_->get_Bounds(&r))) return r;
  if (hwnd_ != nullptr) GetClientRect(hwnd_, &r);
  return r;
}

Result<void> WebViewWindow::open_devtools() {
  if (!webview_) return make_error("the web view is not ready yet");
  if (FAILED(webview_->OpenDevToolsWindow())) {
    return make_error("the developer tools cannot be opened");
  }
  return {};
}

LONG_PTR WebViewWindow::framed_style() const {
  // While fullscreen the window's own style is frameless, so the style saved on entering is
  // returned instead.
  if (fullscreen_) return style_before_fullscreen_;
  return hwnd_ != nullptr ? GetWindowLongPtrW(hwnd_, GWL_STYLE) : 0;
}

void WebViewWindow::set_fullscreen(bool on) {
  // Asking for the state the window is already in does nothing, so the saved placement and style
  // are never overwritten by frameless ones.
  if (hwnd_ == nullptr || on == fullscreen_) return;
  if (on) {
    // The whole monitor the window is on, without a frame; the old placement comes back after.
    before_fullscreen_.length = sizeof before_fullscreen_;
    GetWindowPlacement(hwnd_, &before_fullscreen_);
    style_before_fullscreen_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
    // Only the overlapped-frame bits are removed and WS_POPUP is added; other bits, such as
    // WS_VISIBLE, are kept.
    const LONG_PTR frameless =
        (style_before_fullscreen_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, frameless);
    const RECT& m = info.rcMonitor;
    SetWindowPos(hwnd_, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(hwnd_, &before_fullscreen_);
    // SWP_FRAMECHANGED makes the system recompute the frame for the restored style without moving
    // the window again.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fullscreen_ = on;
}

bool WebViewWindow::visible() const {
  return hwnd_ != nullptr && IsWindowVisible(hwnd_);
}

void WebViewWindow::navigate(const std::string& address) {
  when_ready([this, address] {
    // The target is set just before Navigate, so the NavigationStarting handler recognises this
    // load as the program's own.
    shell_target_ = address;
    webview_->Navigate(wide(address).c_str());
  });
}

void WebViewWindow::show_error_page(const std::string& html) {
  when_ready([this, text = wide(html)] {
    // The flag is set before NavigateToString, so the handlers recognise this navigation as the
    // error page.
    error_page_asked_ = true;
    webview_->NavigateToString(text.c_str());
  });
}

void WebViewWindow::post(const std::string& text) {
  // Posts that are made before the view is ready are queued with the rest of the work and go out
  // in call order once attach runs.
  when_ready([this, message = wide(text)] { webview_->PostWebMessageAsString(message.c_str()); });
}

std::string WebViewWindow::address() const {
  if (!webview_) return {};
  CoString source;
  if (FAILED(webview_->get_Source(source.out()))) return {};
  return utf8(source.text);
}

LRESULT CALLBACK WebViewWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    // Until WM_NCCREATE, USERDATA is 0, so any earlier message, such as WM_GETMINMAXINFO, goes to
    // DefWindowProcW.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Messages arrive before CreateWindowExW returns.
    static_cast<WebViewWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) return self->handle(message, wparam, lparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT WebViewWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // The limits are converted from device-independent pixels to outer sizes at the window's
      // current DPI, and only the bounds that were given are replaced. At 120 DPI, a min_width of
      // 400 becomes 500 client pixels plus the frame.
      const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
      const UINT dpi = dpi_of(hwnd_);
      if (definition_.min_width || definition_.min_height) {
        const SIZE min = outer_size(definition_.min_width.value_or(0),
                                    definition_.min_height.value_or(0), style, dpi);
        if (definition_.min_width) info->ptMinTrackSize.x = min.cx;
        if (definition_.min_height) info->ptMinTrackSize.y = min.cy;
      }
      if (definition_.max_width || definition_.max_height) {
        const SIZE max = outer_size(definition_.max_width.value_or(0),
                                    definition_.max_height.value_or(0), style, dpi);
        if (definition_.max_width) info->ptMaxTrackSize.x = max.cx;
        if (definition_.max_height) info->ptMaxTrackSize.y = max.cy;
      }
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      // Keeps the engine informed that the parent window has moved.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SYSCOMMAND:
      // A window that may not be closed ignores Alt+F4 as well as its greyed close button.
      if ((wparam & 0xFFF0) == SC_CLOSE && !definition_.closable) return 0;
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Adopts the rectangle the system suggests for the new DPI; the resulting WM_SIZE then
      // refits the view.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY: {
      // The view is released and USERDATA cleared, so later messages go to DefWindowProcW. hwnd_
      // becomes null, so show, fit and the destructor do nothing with the window.
      if (controller_) controller_->Close();
      controller_.Reset();
      webview_.Reset();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      // on_closed is copied first, so the function stays alive even if the callback destroys this
      // object.
      auto closed = events_.on_closed;
      if (closed) closed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace shell::win32
