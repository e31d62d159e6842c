// What handlers and the setup step see of the running application.
#pragma once

#include <string_view>

#include "shell/image.hpp"
#include "shell/result.hpp"

namespace shell {

class StateRegistry;

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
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
};

}  // namespace shell
