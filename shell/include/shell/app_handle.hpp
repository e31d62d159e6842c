// What handlers and the setup step see of the running application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/channel.hpp"
#include "shell/image.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"
#include "shell/task_runtime.hpp"

namespace shell {

class StateRegistry;
class Plugin;
struct AppContext;
struct Invoke;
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
  // Runs work on the main thread once the event loop turns; callable from any thread. A handle
  // without an event loop runs it at once.
  virtual void post(Task work) { work(); }
  // Opens an address with the desktop's default handler.
  virtual Result<void> open_url(const std::string& url) {
    return make_error("cannot open " + url + " here");
  }

  // The channel that the page which made call opened with the id channel_id.
  virtual Result<Channel> channel(const Invoke& call, std::uint64_t channel_id) {
    (void)call;
    (void)channel_id;
    return make_error("channels are not available here");
  }
  // Keeps object for the page that made call; the page refers to it by the answered id.
  virtual Result<ResourceId> add_resource(const Invoke& call, std::shared_ptr<Resource> object) {
    (void)call;
    (void)object;
    return make_error("resources are not available here");
  }
  // The object that the page which made call knows as rid. Another page's id, or one that was
  // never given or is closed, is refused.
  virtual Result<std::shared_ptr<Resource>> resource(const Invoke& call, ResourceId rid) {
    (void)call;
    return make_error(unknown_resource_text(rid));
  }
  // Releases it, with the same refusals.
  virtual Result<void> close_resource(const Invoke& call, ResourceId rid) {
    (void)call;
    return make_error(unknown_resource_text(rid));
  }

  static std::string unknown_resource_text(ResourceId rid) {
    return "resource id " + std::to_string(rid) + " is not a resource of this page";
  }
};

}  // namespace shell
