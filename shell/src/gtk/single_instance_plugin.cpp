// The single-instance facility: the first process serves hand-overs, a later one hands over and
// ends while the application is built.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gtk_app.hpp"
#include "shell/plugin.hpp"
#include "single_instance.hpp"

namespace shell {
namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
  std::string_view name() const override { return "single-instance"; }

  // An empty cwd is handed over when getcwd fails.
  Result<void> setup(AppHandle& app, const AppContext& context) override {
    std::string cwd;
    if (char* dir = ::getcwd(nullptr, 0)) {
      cwd = dir;
      std::free(dir);
    }
    gtk::SingleInstance::Role role = gtk::SingleInstance::Role::Primary;
    auto acquired =
        gtk::SingleInstance::acquire(context.config.identifier, gtk::own_arguments(), cwd, role);
    if (!acquired) return acquired.error();
    // The arguments are already with the running instance, so this process exits with status 0
    // before the application is built.
    if (role == gtk::SingleInstance::Role::Secondary) std::exit(0);
    instance_ = std::move(*acquired);
    AppHandle* handle = &app;
    // Captures raw pointers; the lambda is reachable only through instance_, which this plugin
    // owns.
    instance_->attach([this, handle](gtk::Handoff handoff) {
      if (!handler_) return;
      try {
        handler_(*handle, std::move(handoff.args), std::move(handoff.cwd));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "second-launch handler failed: %s\n", e.what());
        // An exception may not unwind into the GLib main loop, so it is reported and the process
        // aborts.
        std::abort();
      }
    });
    return {};
  }

  // Stops serving and frees the lock but keeps the object, so the captured lambda stays valid.
  void release() override {
    if (instance_) instance_->release();
  }

 private:
  SecondInstanceHandler handler_;
  std::unique_ptr<gtk::SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceHandler handler) {
  return std::make_unique<SingleInstancePlugin>(std::move(handler));
}

}  // namespace shell
