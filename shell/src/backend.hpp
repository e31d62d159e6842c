// What a platform backend does for the application core: native windows with their web views,
// the page channel's transport, the event loop, opening an address with the desktop. Everything
// else (the page-call path, facilities, windows by label, start-up, channels and resources) is
// the core's. All calls come on the main thread unless said otherwise. Beside this interface a
// backend implements shell/tray.hpp; the platform halves of the single-instance transport, the
// runtime directory and this process's own arguments sit in posix/ (and their win32 twins).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builder.hpp"
#include "shell/result.hpp"
#include "shell/task_runtime.hpp"
#include "shell/window_definition.hpp"
#include "window_recovery.hpp"

namespace shell {

struct AppContext;

namespace areas {
class AreaWindow;
class Desktop;
class TrayCanvas;
class WindowMenus;
}  // namespace areas

// One web view for the life of the application; never reused.
using ViewId = std::uint64_t;

// The scheme that serves the context's asset table; its pages are the Local page origin.
inline constexpr std::string_view kAssetScheme = "keel";
inline constexpr std::string_view kAssetOrigin = "keel://localhost";

// The way back for one page message. Used on the main thread only, and at most once; a reply
// dropped unanswered leaves the relay's promise to the backend's own rules.
class PageReply {
 public:
  virtual ~PageReply() = default;
  // The relay receives text (a reply "[id, ok, value]").
  virtual void answer(std::string_view text) = 0;
  // The message could not be read as a call: the relay's promise rejects with message.
  virtual void refuse(std::string_view message) = 0;
};

// What the backend reports to the core, on the main thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // A message from a view's relay, read as bytes with their length. address: the view's address,
  // read when the message arrived (before anything else ran).
  virtual void on_page_message(ViewId view, std::string_view address, std::string_view message,
                               std::unique_ptr<PageReply> reply) = 0;
  // The view's document is gone: it navigated, or its page process ended. Its pending calls,
  // channels and resources go with it.
  virtual void on_page_gone(ViewId view) = 0;
  // The native window of the view was closed (by the user, the window manager or close()).
  virtual void on_window_closed(ViewId view) = 0;

  // The window's recovery (see window_recovery.hpp); the backend reports, the core decides.
  // A load of the view's top document failed before anything of it was shown. Failures that
  // another try cannot mend (a stopped or refused navigation, an unknown scheme) are not
  // reported.
  virtual void on_load_failed(ViewId view, std::string_view address, LoadFailure failure) = 0;
  // A page (not the error page) was committed in the view at address.
  virtual void on_page_shown(ViewId view, std::string_view address) = 0;
  // The view's page process ended (a crash, a kill, out of memory). The page is gone with it.
  virtual void on_page_process_ended(ViewId view) = 0;
  // The error page's Retry was pressed.
  virtual void on_retry_asked(ViewId view) = 0;
  // The desktop reports that the network is available again.
  virtual void on_network_back() = 0;
};

// A native window holding one web view.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual bool visible() const = 0;
  // Loads an address (a URL, or an address of the asset scheme).
  virtual void navigate(const std::string& address) = 0;
  // Delivers a pushed message to the view's document `document` (the relay's document id) and
  // nowhere else. Texts delivered to one view (replies and pushes) arrive in the order given.
  virtual void push(std::string_view document, std::string_view text) = 0;
  // Its state and geometry for the shell's window commands; nullptr where the backend has none.
  virtual areas::AreaWindow* area() { return nullptr; }
  // What draws the page's menus in it; nullptr where the backend draws none.
  virtual areas::WindowMenus* menus() { return nullptr; }
  // Shows the shell's error page (error_page.hpp) for failed_address: no page API, no
  // channel; its Retry comes back as BackendEvents::on_retry_asked.
  virtual void show_error_page(const std::string& html, const std::string& failed_address) = 0;
};

// What a new window's web view runs: the relay in its own world, then these scripts in the
// page's main world, at document start of the top frame.
struct PageScripts {
  std::string main_world;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the display and the web-view engine; events go to events from now on.
  virtual Result<void> start(const AppContext& context, BackendEvents& events) = 0;
  // Creates the window and its web view (not yet loaded; the core navigates it).
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& definition,
                                                              const PageScripts& scripts,
                                                              ViewId view) = 0;
  // Runs the event loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs work on the main thread once the loop turns; from any thread, also before start().
  virtual void post(Task work) = 0;
  // Runs work on the main thread once delay has passed (on the main thread).
  virtual void post_after(std::chrono::milliseconds delay, Task work) = 0;
  // The time the core measures intervals with.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
  virtual bool on_main_thread() const = 0;
  // Opens an address with the desktop's default handler (no shell is involved).
  virtual Result<void> open_url(const std::string& url) = 0;
  // Monitors, pointer and the user's directories for the shell's commands; nullptr where the
  // backend has none.
  virtual const areas::Desktop* desktop() const { return nullptr; }
  // The page's tray icons; nullptr where the backend has none.
  virtual areas::TrayCanvas* trays() { return nullptr; }
  // The refusal of a command whose native part (what) this backend lacks.
  virtual std::string unavailable_text(std::string_view what) const {
    return std::string(what) + " is not available on this platform";
  }
};

// This platform's backend, as Builder::build and Builder::run use it.
std::unique_ptr<Backend> make_platform_backend(const ShellOptions& options);

}  // namespace shell
