#include "src/lib/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "shell/fatal.hpp"
#include "shell/plugin.hpp"
#include "shell/tray.hpp"
#include "src/lib/dispatch.hpp"
#include "src/screen/screen_state.hpp"

namespace tarvok {
namespace {

constexpr char kContextFailed[] = "the generated application context failed during its creation";

struct ContextWork {
  const ContextBuilder* build;
  std::optional<shell::AssetTable> assets;
  std::optional<shell::AppContext> context;
  std::optional<std::string> failure;
};

thread_local bool t_building_context = false;

// The builder may end its thread by abort() after reporting a failed constant: that becomes
// our one line and the failure status instead of a crash.
void on_abort_while_building(int) {
  if (!t_building_context) {
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    return;
  }
  static constexpr char kLine[] =
      "error: the generated application context failed during its "
      "creation\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(kFailureStatus);
}

void* context_thread_main(void* data) {
  auto* work = static_cast<ContextWork*>(data);
  t_building_context = true;
  try {
    work->context.emplace((*work->build)(std::move(*work->assets)));
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the process at once, as on every other thread: not the failure
    // report of a bad constant, which the abort handler would make of it while we build.
    t_building_context = false;
    std::terminate();
  } catch (const std::exception& e) {
    work->failure = e.what();
  } catch (...) {
    work->failure = "unknown error";
  }
  t_building_context = false;
  return nullptr;
}

using shell::fatal;

}  // namespace

shell::AppContext build_context_on_thread(const ContextBuilder& build, shell::AssetTable assets) {
  shell::set_failure_status(kFailureStatus);
  ContextWork work{&build, std::move(assets), std::nullopt, std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK_SIZE);
#ifdef _WIN32
  // The C runtime there has signal() only.
  auto previous = signal(SIGABRT, on_abort_while_building);
#else
  struct sigaction previous {};
  struct sigaction on_abort {};
  on_abort.sa_handler = on_abort_while_building;
  sigemptyset(&on_abort.sa_mask);
  sigaction(SIGABRT, &on_abort, &previous);
#endif
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) +
          " (os error " + std::to_string(rc) + ")");
  }
  pthread_setname_np(thread, "app-context-gen");
  pthread_join(thread, nullptr);
#ifdef _WIN32
  signal(SIGABRT, previous);
#else
  sigaction(SIGABRT, &previous, nullptr);
#endif

  if (!work.context) {
    fatal(std::string("error: ") + kContextFailed + ": " + work.failure.value_or("no context"));
  }
  return std::move(*work.context);
}

shell::Builder assemble_builder() {
  shell::set_failure_status(kFailureStatus);
  shell::Builder builder;
  builder.manage(std::make_shared<ScreenState>());
  builder.plugin(shell::make_single_instance_plugin(on_second_instance));
  builder.plugin(shell::make_opener_plugin(shell::OpenerOptions{.open_links = true}));
  builder.setup(setup_app);
  builder.invoke_handler(dispatch_command);
  return builder;
}

void run_with(const ContextBuilder& build) {
  shell::Builder builder = assemble_builder();
  shell::AppContext context = build_context_on_thread(build, make_asset_table());
  shell::Error error = builder.run(std::move(context));
  fatal("error while running Tarvok Desktop: " + error.message);
}

void run() {
  run_with(build_app_context);
}

shell::Result<void> setup_app(shell::AppHandle& app) {
  if (auto r = app.register_plugin(shell::make_updater_plugin()); !r) return r;
  if (auto r = app.register_plugin(shell::make_process_plugin()); !r) return r;
  auto show = shell::create_menu_item(app, "show", "Open Tarvok", true, std::nullopt);
  if (!show) return show.error();
  auto quit = shell::create_menu_item(app, "quit", "Quit Tarvok", true, std::nullopt);
  if (!quit) return quit.error();
  auto menu = shell::create_menu(app, {std::move(*show), std::move(*quit)});
  if (!menu) return menu.error();
  const shell::Image* icon = app.default_window_icon();
  if (icon == nullptr) {
    std::fprintf(stderr, "the application has no default window icon\n");
    std::abort();
  }
  shell::TrayIconBuilder tray;
  tray.icon(*icon).tooltip("Tarvok").menu(std::move(*menu)).on_menu_event(on_tray_menu_event);
  if (auto built = tray.build(app); !built) return built.error();
  return {};
}

namespace {
void show_main(shell::AppHandle& app) {
  shell::Window* main = app.get_window("main");
  if (main == nullptr) return;
  (void)main->show();
  (void)main->set_focus();
}
}  // namespace

void on_tray_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == "show") {
    show_main(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  show_main(app);
}

}  // namespace tarvok
