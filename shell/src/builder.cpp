/*
 * Collects the plugins, hooks and options of an application, and hands them to a new AppCore in
 * build.
 */
#include "shell/builder.hpp"

#include "app_core.hpp"
#include "backend.hpp"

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

// Each build moves the collected parts into the core and gives state_ a fresh registry; the
// plugins, setup hook and handler are moved away, not renewed. When the core's own build fails,
// its error is returned and the core is destroyed.
Result<std::unique_ptr<Application>> Builder::build(AppContext context,
                                                    std::unique_ptr<Backend> backend) {
  auto app = std::make_unique<AppCore>(std::move(context), std::move(backend), std::move(state_),
                                       std::move(plugins_), std::move(setup_), std::move(handler_));
  state_ = std::make_unique<StateRegistry>();
  auto built = app->build();
  if (!built) return built.error();
  return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
