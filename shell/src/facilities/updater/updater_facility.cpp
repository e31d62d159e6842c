// The self-update facility: its settings are read, and refused, when it is registered; its
// commands are served from the table below. A key that the table lacks is answered "not found".
#include <array>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"
#include "shell/updater_settings.hpp"

namespace shell {
namespace {

class UpdaterFacility final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> setup(AppHandle& app, const AppContext& context) override {
    (void)app;
    auto settings = read_updater_settings(context.config.plugins);
    if (!settings) return settings.error();
    config_ = std::move(*settings);
    return {};
  }

  bool handle(std::string_view command, Invoke& call) override {
    for (const Command& c : kCommands) {
      if (command == c.name) {
        (this->*c.run)(call);
        return true;
      }
    }
    return false;
  }

 private:
  struct Command {
    std::string_view name;                       // after "plugin:updater|"
    void (UpdaterFacility::*run)(Invoke& call);  // answers the call, now or later
  };
  static constexpr std::array<Command, 0> kCommands{};

  UpdaterConfig config_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
  return std::make_unique<UpdaterFacility>();
}

}  // namespace shell
