// The self-update facility's registration: its settings are read, and refused, when it is
// registered. Its commands are not served yet, so the shell answers them "not found".
#include "shell/app_context.hpp"
#include "shell/plugin.hpp"
#include "shell/updater_settings.hpp"

namespace shell {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> setup(AppHandle& app, const AppContext& context) override {
    (void)app;
    auto settings = read_updater_settings(context.config.plugins);
    if (!settings) return settings.error();
    config_ = std::move(*settings);
    return {};
  }

 private:
  UpdaterConfig config_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
  return std::make_unique<UpdaterPlugin>();
}

}  // namespace shell
