// Assembling the application: shared state, facilities, the setup step and the command handler,
// then building it from an AppContext and running its event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/result.hpp"
#include "shell/state.hpp"

namespace shell {

class Backend;

// Called once on the main thread when the event loop is ready and the configured windows exist.
using SetupHook = std::function<Result<void>(AppHandle& app)>;

// Run-time knobs for tests and benchmarks; the product runs with the defaults.
struct ShellOptions {
  struct TrustedCertificate {
    std::string pem_path;  // certificate in PEM form
    std::string host;      // the one host it is trusted for
  };
  // Keep no website data on disk (cookies, caches, storage).
  bool ephemeral = false;
  // Let the web view composite on the GPU; off saves memory under a virtual X server.
  bool hardware_acceleration = true;
  std::vector<TrustedCertificate> trusted_certificates;
  // The web view's stand-in camera, microphone and screen, for tests.
  bool mock_capture_devices = false;
  // Where https addresses that a window may not show go; none: the desktop's default handler.
  std::function<void(const std::string& address)> open_outside;
};

// The built application, for callers that drive the event loop themselves (tests, benchmarks).
class Application : public AppHandle {
 public:
  // Runs the event loop until exit(); answers the exit code.
  virtual int run() = 0;
  // The code given to exit(), once it was called.
  virtual std::optional<int> exit_code() const = 0;
  // True once the configured windows exist and the setup step has run.
  virtual bool ready() const = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Registers shared state; a second value of one type ends the process.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  // Facilities are set up in the order they were added.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  // Takes every admitted call whose key does not begin "plugin:".
  Builder& invoke_handler(InvokeHandler handler);
  Builder& options(ShellOptions options);

  // Builds the application: sets up the facilities (a second launch ends the process there),
  // then, once the event loop turns, creates the configured windows and calls the setup step.
  // A window that cannot be created or a failing setup step ends the process with
  // "Failed to setup app: <error>". An error here means the application cannot be built.
  Result<std::unique_ptr<Application>> build(AppContext context);
  // The same on a backend of the caller's (tests drive an in-memory one).
  Result<std::unique_ptr<Application>> build(AppContext context, std::unique_ptr<Backend> backend);
  // build, then the event loop; ends the process with the exit code (std::exit on the calling
  // thread, so its thread_local objects are destroyed). Returns only a build error.
  Error run(AppContext context);

 private:
  std::unique_ptr<StateRegistry> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler handler_;
  ShellOptions options_;
};

}  // namespace shell
