/*
 * Collects plugins, a setup hook, an invoke handler and options through chained calls, then moves
 * them all into a GtkApp at build time. Only the state registry is recreated after a build; the
 * other moved-from members are not refilled. run builds the app, runs its main loop to the end and
 * exits the process with the loop's code. It returns only when building fails, handing back that
 * error.
 */
#include <cstdlib>

#include "gtk_app.hpp"
#include "shell/builder.hpp"

namespace shell {

Builder::Builder() : state_(std::make_unique<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::options(ShellOptions options) {
  options_ = std::move(options);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(AppContext context) {
  auto app =
      std::make_unique<gtk::GtkApp>(std::move(context), std::move(state_), std::move(plugins_),
                                    std::move(setup_), std::move(handler_), std::move(options_));
  state_ = std::make_unique<StateRegistry>();
  auto built = app->build();
  // When the build fails, the app is destroyed here, and its destructor clears the process-wide
  // application pointer it had set.
  if (!built) return built.error();
  return std::unique_ptr<Application>(std::move(app));
}

Error Builder::run(AppContext context) {
  auto app = build(std::move(context));
  if (!app) return app.error();
  // run returns once the main loop quits, and by then GtkApp::run has already released the
  // plugins.
  int code = (*app)->run();
  // From this thread, so that its thread_local objects (held input) are released; the
  // application itself is left to the process's end.
  (void)app.value().release();
  std::exit(code);
}

}  // namespace shell
