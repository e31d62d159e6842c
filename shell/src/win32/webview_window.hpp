// A top-level window holding one web view. The window exists at once; the web view arrives
// when the engine has made it, and what is asked of it before then waits.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com_handler.hpp"
#include "shell/result.hpp"
#include "shell/window_definition.hpp"
#include "window_recovery.hpp"

namespace shell::win32 {

std::wstring wide(std::string_view text);
std::string utf8(const wchar_t* text);

// An answer to a request of the local scheme.
struct LocalResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string content_type = "text/plain";
  std::string body;
};

struct WebViewEvents {
  // A string message from the top document, with the view's address; only when the sender is
  // the document the view shows now.
  std::function<void(const std::string& address, std::string_view message)> on_message;
  // The document is going: a navigation commits, or its process ended.
  std::function<void()> on_page_gone;
  // The user (or the system) closed the window.
  std::function<void()> on_closed;
  // The top document's load failed before it showed, in a way another try may mend.
  std::function<void(const std::string& uri, LoadFailure failure)> on_load_failed;
  // A page (not the error page) was loaded at uri.
  std::function<void(const std::string& uri)> on_page_shown;
  // The page's process ended; without this the window reloads by itself.
  std::function<void()> on_process_ended;
  // The error page's Retry was pressed.
  std::function<void()> on_retry;
  // A navigation of the top document the page started; false cancels it. The view's address()
  // is still the page it leaves.
  std::function<bool(const std::string& uri)> allow_navigation;
  // The page asked for a new window; none is opened.
  std::function<void(const std::string& uri)> on_new_window;
  // A request for an address of the local scheme.
  std::function<LocalResponse(const std::string& uri)> serve_local;
  // A permission asked by the page at uri (a COREWEBVIEW2_PERMISSION_KIND): the state to set
  // (none: Deny).
  std::function<COREWEBVIEW2_PERMISSION_STATE(const std::string& uri, int kind)> permission;
  // The page at uri starts capturing the screen (the engine's picker asks what); false stops it.
  std::function<bool(const std::string& uri)> allow_screen_capture;
};

class WebViewWindow {
 public:
  // The class of the windows, for finding them.
  static constexpr const wchar_t* kWindowClass = L"KeelWebViewWindow";

  // scripts: added for every new document, acting in the top frame only. local_scheme: the
  // scheme whose requests serve_local answers ("keel").
  static Result<std::unique_ptr<WebViewWindow>> create(ICoreWebView2Environment* environment,
                                                       const WindowDefinition& definition,
                                                       std::vector<std::string> scripts,
                                                       std::string local_scheme,
                                                       WebViewEvents events);
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;
  ~WebViewWindow();

  HWND hwnd() const { return hwnd_; }
  bool ready() const { return webview_ != nullptr; }
  // The engine could not make the web view: its error code, else S_OK.
  HRESULT failure() const { return failure_; }

  void show();
  void hide();
  void focus();
  bool visible() const;
  void navigate(const std::string& address);
  // Shows the shell's error page (html), where no added script acts.
  void show_error_page(const std::string& html);
  // Posts text to the top document as a string message.
  void post(const std::string& text);
  // The address the view shows now ("" before it has one).
  std::string address() const;
  // Expires when this window is destroyed: for answers that arrive later.
  std::weak_ptr<bool> lifetime() const { return alive_; }

  const WindowDefinition& definition() const { return definition_; }
  // The web view's rectangle in the client area (the client area until the view exists).
  RECT webview_bounds() const;
  // Opens the engine's developer tools; the user closes them.
  Result<void> open_devtools();
  bool fullscreen() const { return fullscreen_; }
  // The window's style; while fullscreen, the framed one it gets back after.
  LONG_PTR framed_style() const;
  void set_fullscreen(bool on);

 private:
  WebViewWindow() = default;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void attach(ICoreWebView2Controller* controller);
  void fit();
  void when_ready(std::function<void()> work);

  HWND hwnd_ = nullptr;
  WindowDefinition definition_;
  std::vector<std::string> scripts_;
  std::string local_scheme_;
  WebViewEvents events_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2Environment> environment_;
  std::deque<std::function<void()>> waiting_;
  std::string shell_target_;  // the address of navigate(), until its navigation starts
  HRESULT failure_ = S_OK;
  std::string starting_uri_;       // of the navigation under way
  bool error_page_asked_ = false;  // show_error_page() called, its navigation not started
  UINT64 error_navigation_ = 0;    // the error page's navigation, once started
  bool on_error_page_ = false;     // the error page is shown
  bool fullscreen_ = false;
  WINDOWPLACEMENT before_fullscreen_{};
  LONG_PTR style_before_fullscreen_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The top-frame guard around a script added for every document: frames do not run it.
std::string top_frame_only(std::string_view script);

}  // namespace shell::win32
