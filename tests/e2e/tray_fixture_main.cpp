// A small GTK program with a window "main", the single-instance facility and a tray icon with
// "show" and "quit": what the tray and second-launch tests drive besides the product itself.
//   keel_tray_fixture [--identifier <id>] [--hidden] [args...]
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "single_instance_transport.hpp"

namespace {

class FixtureWindow final : public shell::Window {
 public:
  explicit FixtureWindow(GtkWidget* w) : w_(w) {}
  std::string_view label() const override { return "main"; }
  shell::Result<void> show() override {
    gtk_widget_show(w_);
    return {};
  }
  shell::Result<void> set_focus() override {
    gtk_window_present(GTK_WINDOW(w_));
    return {};
  }

 private:
  GtkWidget* w_;
};

class FixtureApp final : public shell::AppHandle {
 public:
  explicit FixtureApp(GtkWidget* w) : main_(w) {}
  shell::Window* get_window(std::string_view label) override {
    return label == "main" ? &main_ : nullptr;
  }
  void exit(int code) override {
    code_ = code;
    gtk_main_quit();
  }
  const shell::Image* default_window_icon() const override { return nullptr; }
  shell::StateRegistry& state() override { return state_; }
  int code() const { return code_; }

 private:
  FixtureWindow main_;
  shell::StateRegistry state_;
  int code_ = 0;
};

void show_main(shell::AppHandle& app) {
  if (shell::Window* w = app.get_window("main")) {
    (void)w->show();
    (void)w->set_focus();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string identifier = "org.keel.fixture";
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--identifier") == 0 && i + 1 < argc) identifier = argv[++i];
    if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
  }
  std::vector<std::string> args(argv, argv + argc);
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

  // Before the display is opened: a second launch needs none.
  shell::SingleInstance::Role role{};
  auto instance = shell::SingleInstance::acquire(identifier, args, cwd, role);
  if (!instance) {
    std::fprintf(stderr, "fixture: %s\n", instance.message().c_str());
    return 101;
  }
  if (role == shell::SingleInstance::Role::Secondary) return 0;

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Keel fixture");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  FixtureApp app(window);
  // Realized even when hidden, so that a test finds its X window before it is shown.
  gtk_widget_realize(window);
  if (!hidden) gtk_widget_show_all(window);

  // Served on the transport's thread: GTK is touched on the main thread only.
  (*instance)->attach([&app](shell::Handoff) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          show_main(*static_cast<FixtureApp*>(data));
          return G_SOURCE_REMOVE;
        },
        &app);
  });

  // 2 x 2 RGBA
  static const std::uint8_t pixels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                          0,   0, 255, 255, 255, 255, 255, 128};
  auto show = shell::create_menu_item(app, "show", "Open Keel", true, std::nullopt);
  auto quit = shell::create_menu_item(app, "quit", "Quit Keel", true, std::nullopt);
  if (!show || !quit) return 101;
  auto menu = shell::create_menu(app, {*show, *quit});
  if (!menu) return 101;
  shell::TrayIconBuilder tray;
  tray.icon(shell::Image{pixels, 2, 2})
      .tooltip("Keel fixture")
      .menu(*menu)
      .on_menu_event([](shell::AppHandle& a, std::string_view id) {
        if (id == "show") show_main(a);
        if (id == "quit") a.exit(0);
      });
  if (auto built = tray.build(app); !built) {
    std::fprintf(stderr, "fixture: %s\n", built.message().c_str());
    return 101;
  }
  gtk_main();
  return app.code();
}
