// What handlers and the setup step see of the running application.
#pragma once

#include <memory>
#include <string_view>

#include "shell/image.hpp"
#include "shell/result.hpp"

namespace shell {

class StateRegistry;
class Plugin;
struct AppContext;
struct WindowDefinition;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> hide() { return make_error("hide is not supported"); }
  virtual bool is_visible() const { return false; }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with that label, or nullptr.
  virtual Window* get_window(std::string_view label) = 0;
  // Ends the event loop; the process exits with code.
  virtual void exit(int code) = 0;
  // The default window icon of the context, or nullptr.
  virtual const Image* default_window_icon() const = 0;
  virtual StateRegistry& state() = 0;

  // Opens a window at run time (the page's "meeting-*" windows); its label must be unused.
  virtual Result<Window*> create_window(const WindowDefinition& definition) {
    (void)definition;
    return make_error("windows cannot be created here");
  }
  // Registers a facility with the running application; its setup runs at once.
  virtual Result<void> register_plugin(std::unique_ptr<Plugin> plugin) {
    (void)plugin;
    return make_error("facilities cannot be registered here");
  }
  // Lets go of the single-instance lock, starts this executable again with the same arguments
  // and ends this process with status 0.
  virtual void restart() { exit(0); }
  // The context handed over at start-up, or nullptr.
  virtual const AppContext* context() const { return nullptr; }
};

}  // namespace shell
