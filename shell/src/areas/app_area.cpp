// "plugin:app|…": the program's identity as the context gives it.
#include "areas/area_plugin.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/shell_name.hpp"

namespace shell::areas {
namespace {

// The shell's own version, which pages may use to tell shells apart.
constexpr std::string_view kToolkitVersion = "0.2.0";

class AppArea final : public AreaPlugin {
 public:
  explicit AppArea(std::shared_ptr<AreaHost> host) : AreaPlugin("app", std::move(host)) {}

 protected:
  // Commands that need no context are answered first; without a context, name, version and
  // identifier give an error and any other command gives nullopt.
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    const AppContext* context = call.app != nullptr ? call.app->context() : nullptr;
    if (command == "toolkit_version") return answer(std::string(kToolkitVersion));
    if (command == "register_listener") return listen_for_events(host(), call, false);
    if (command == "remove_listener") return stop_listening(host(), call, "id");
    if (command == "supports_multiple_windows") return answer(true);
    if (command == "bundle_type") return answer(nullptr);  // not known to a running program
    if (context == nullptr) {
      if (command == "name" || command == "version" || command == "identifier") {
        return Answer(make_error("the application's context is not available"));
      }
      return std::nullopt;
    }
    if (command == "name") {
      // The configured product name and version win over the package's own.
      return answer(context->config.product_name.value_or(context->package_info.name));
    }
    if (command == "version") {
      return answer(context->config.version.value_or(context->package_info.version.to_string()));
    }
    if (command == "identifier") return answer(context->config.identifier);
    return std::nullopt;
  }
};

}  // namespace

// Each call makes a new AppArea sharing the given host.
std::unique_ptr<Plugin> make_app_area(std::shared_ptr<AreaHost> host) {
  return std::make_unique<AppArea>(std::move(host));
}

}  // namespace shell::areas
