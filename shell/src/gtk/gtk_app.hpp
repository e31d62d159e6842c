// The GTK/WebKitGTK application: windows with one web view each, the page channel, the event
// loop. Internal to the backend; tests and benchmarks include it to reach the web views.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/state.hpp"
#include "shell/window_definition.hpp"

namespace shell::gtk {

// The scheme that serves the context's asset table; its pages are the Local page origin.
inline constexpr const char* kAssetScheme = "keel";
inline constexpr const char* kAssetOrigin = "keel://localhost";
// The isolated script world of the channel relay and the name of its message handler.
inline constexpr const char* kChannelWorld = "keel-channel";
inline constexpr const char* kChannelHandler = "keel";

class GtkApp;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp& app, std::string label);
  ~GtkShellWindow() override;

  std::string_view label() const override { return label_; }
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> hide() override;
  bool is_visible() const override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Loads an address: a URL, or a path of the asset table.
  void navigate(const WindowUrl& url);

 private:
  friend class GtkApp;
  GtkApp& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  gulong message_signal_ = 0;
};

class GtkApp final : public Application {
 public:
  GtkApp(AppContext context, std::unique_ptr<StateRegistry> state,
         std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup, InvokeHandler handler,
         ShellOptions options);
  ~GtkApp() override;

  // Display, web context, facilities. A second launch ends inside here.
  Result<void> build();

  // AppHandle
  Window* get_window(std::string_view label) override;
  void exit(int code) override;
  const Image* default_window_icon() const override;
  StateRegistry& state() override { return *state_; }
  Result<Window*> create_window(const WindowDefinition& definition) override;
  Result<void> register_plugin(std::unique_ptr<Plugin> plugin) override;
  void restart() override;
  const AppContext* context() const override { return &context_; }

  // Application
  int run() override;
  std::optional<int> exit_code() const override { return exit_code_; }
  bool ready() const override { return ready_; }

  // One message from a page's relay: origin stamp and call text, checked and dispatched.
  void on_page_message(GtkShellWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void serve_asset(WebKitURISchemeRequest* request);
  void window_destroyed(GtkShellWindow* window);
  WebKitWebContext* web_context() const { return web_context_; }
  const ShellOptions& options() const { return options_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  void finish_start();  // configured windows, then the setup step
  void dispatch(Invoke& call);
  void release_plugins();
  std::string user_scripts_main_world() const;

  AppContext context_;
  std::unique_ptr<StateRegistry> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  ShellOptions options_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
  std::optional<int> exit_code_;
  bool ready_ = false;
  bool released_ = false;
};

// The running application of this process, or nullptr (for the asset scheme callback).
GtkApp* current_app();

// This process's arguments (argv[0] first) and the file it was started from.
std::vector<std::string> own_arguments();
std::string own_executable();

// The page address of a window's URL setting: the URL itself, or the asset scheme's address.
std::string page_address(const WindowUrl& url);

}  // namespace shell::gtk
