// The single-instance facility: the first process serves hand-overs, a later one hands over and
// ends while the application is built.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "own_process.hpp"
#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"
#include "single_instance_transport.hpp"

namespace shell {
namespace {

class SingleInstanceFacility final : public Plugin {
 public:
  explicit SingleInstanceFacility(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }

  // acquire keys the instance on the configured identifier and reports through role whether this
  // process is first. It also receives this launch's arguments and directory, which a second
  // launch hands over.
  Result<void> setup(AppHandle& app, const AppContext& context) override {
    SingleInstance::Role role = SingleInstance::Role::Primary;
    auto acquired = SingleInstance::acquire(context.config.identifier, own_arguments(),
                                            current_directory(), role);
    if (!acquired) return acquired.error();
    // A second launch ends here with status 0, inside setup, so no later step of this setup runs.
    if (role == SingleInstance::Role::Secondary) std::exit(0);
    instance_ = std::move(*acquired);
    // The callbacks hold pointers to the app handle and to this facility's handler, not copies.
    // They rely on both staying alive for as long as hand-overs can arrive.
    AppHandle* handle = &app;
    SecondInstanceHandler* handler = &handler_;
    // Served on the transport's thread; the program's handler runs on the main thread.
    instance_->attach([handle, handler](Handoff handoff) {
      handle->post([handle, handler, handoff = std::move(handoff)]() mutable {
        // With no handler set, an arriving hand-over is dropped.
        if (!*handler) return;
        try {
          (*handler)(*handle, std::move(handoff.args), std::move(handoff.cwd));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "second-launch handler failed: %s\n", e.what());
          // An exception from the program's handler is printed and the process aborts, so it never
          // escapes the posted task.
          std::abort();
        }
      });
    });
    return {};
  }

  // Only the first instance holds a transport to release; a failed setup leaves none.
  void release() override {
    if (instance_) instance_->release();
  }

 private:
  SecondInstanceHandler handler_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler handler) {
  return std::make_unique<SingleInstanceFacility>(std::move(handler));
}

}  // namespace shell
