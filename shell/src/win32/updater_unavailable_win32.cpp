// The Windows program has no HTTP client or installer run for the updater yet: its commands get
// a clear refusal instead of "not found", so the page can tell the two apart.
#include <memory>
#include <string>

#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace shell {
namespace {

class UnavailableUpdater final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  bool handle(std::string_view command, Invoke& call) override {
    call.resolver.reject(
        Json("updater " + std::string(command) + " is not available in the Windows program yet"));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
  return std::make_unique<UnavailableUpdater>();
}

}  // namespace shell
