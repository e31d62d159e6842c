// The menu and tray areas: their keys are admitted, but the shell does not draw page-made menus
// or trays yet. Each answers so in its own words rather than "not found", and the keys only
// another platform has answer that they are not supported here.
#include "areas/area_plugin.hpp"

namespace shell::areas {
namespace {

class UnservedArea final : public AreaPlugin {
 public:
  UnservedArea(std::string name, std::shared_ptr<AreaHost> host)
      : AreaPlugin(std::move(name), std::move(host)) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    (void)command;
    return Answer(make_error(call.command + " is not available in this program yet"));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_unserved_area(std::string name, std::shared_ptr<AreaHost> host) {
  return std::make_unique<UnservedArea>(std::move(name), std::move(host));
}

}  // namespace shell::areas
