// Facilities: named parts of the shell that take the calls "plugin:<name>|<command>".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct AppContext;
class AppHandle;
struct Invoke;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The facility's name; it takes the calls "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Runs once on the main thread when the facility is registered: while the application is
  // built for facilities added to the builder, at once for those registered at run time. An
  // error stops the build, or fails the registration.
  virtual Result<void> setup(AppHandle& app, const AppContext& context) {
    (void)app;
    (void)context;
    return {};
  }
  // Takes an admitted call of one of its commands (command: the part after '|'), on the main
  // thread. Same contract as InvokeHandler: false leaves the call untouched and the shell
  // answers "Command <key> not found".
  virtual bool handle(std::string_view command, Invoke& call) {
    (void)command;
    (void)call;
    return false;
  }
  // A script injected into every page after the context's page-API scripts; empty for none.
  virtual std::string_view page_script() const { return {}; }
  // Before the process ends or restarts: give up what another process may be waiting for
  // (locks, sockets). Called at most once.
  virtual void release() {}
};

// The shell's facilities.

// A second launch hands its arguments and working directory to the running instance, which
// calls handler with them on the main thread; the second process ends with status 0 while the
// application is built.
using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler handler);

struct OpenerOptions {
  // The page script hands links opened in a new window (or clicked with Ctrl/Shift) to
  // "plugin:opener|open_url".
  bool open_links = true;
};
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

// "exit" {code} and "restart".
std::unique_ptr<Plugin> make_process_plugin();

// Reads its settings from the context's plugin settings under "updater" when registered.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace shell
