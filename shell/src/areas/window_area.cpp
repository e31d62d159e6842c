// "plugin:window|…": the state and geometry of the calling window (or a granted other one), its
// monitors and the pointer.
#include <array>

#include "areas/area_args.hpp"
#include "areas/area_plugin.hpp"

namespace shell::areas {
namespace {

// Ties each is_* query command to the WindowFlag it reads.
struct FlagQuery {
  std::string_view command;
  WindowFlag flag;
};
// An is_* command missing from this table is not served by this area.
constexpr std::array<FlagQuery, 12> kFlags = {{
    {"is_visible", WindowFlag::Visible},
    {"is_focused", WindowFlag::Focused},
    {"is_maximized", WindowFlag::Maximized},
    {"is_minimized", WindowFlag::Minimized},
    {"is_fullscreen", WindowFlag::Fullscreen},
    {"is_decorated", WindowFlag::Decorated},
    {"is_resizable", WindowFlag::Resizable},
    {"is_maximizable", WindowFlag::Maximizable},
    {"is_minimizable", WindowFlag::Minimizable},
    {"is_closable", WindowFlag::Closable},
    {"is_enabled", WindowFlag::Enabled},
    {"is_always_on_top", WindowFlag::AlwaysOnTop},
}};

// An absent monitor is answered as JSON null.
Json optional_monitor(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// Turns a Result<void> into a null answer on success, or into its error.
Answer done(Result<void> r) {
  if (!r) return Answer(r.error());
  return answer(nullptr);
}

// Answers the desktop-wide queries, which need no target window; any command that gets past
// cursor_position is treated as monitor_from_point and needs x and y.
Answer desktop_query(std::string_view command, const Invoke& call, const Desktop& desktop) {
  if (command == "available_monitors") {
    Json all = Json::array();
    for (const Monitor& m : desktop.monitors()) all.push_back(monitor_json(m));
    return answer(std::move(all));
  }
  if (command == "primary_monitor") return answer(optional_monitor(desktop.primary_monitor()));
  if (command == "cursor_position") return answer(point_json(desktop.cursor_position()));
  auto x = read_i32_arg(call, "x");
  if (!x) return Answer(x.error());
  auto y = read_i32_arg(call, "y");
  if (!y) return Answer(y.error());
  for (const Monitor& m : desktop.monitors()) {
    // The differences are taken in 64 bits so that an i32 point minus a negative monitor origin
    // cannot overflow: 2147483647 minus -100 does not fit in 32 bits.
    const std::int64_t dx = std::int64_t{*x} - m.position.x;
    const std::int64_t dy = std::int64_t{*y} - m.position.y;
    // Bounds are half-open: a monitor at x 0 with width 1920 holds x 0 to 1919, and 1920 is
    // outside it. The first match is returned; with none, the answer is null.
    if (dx >= 0 && dy >= 0 && dx < m.size.width && dy < m.size.height) {
      return answer(monitor_json(m));
    }
  }
  return answer(nullptr);
}

class WindowArea final : public AreaPlugin {
 public:
  explicit WindowArea(std::shared_ptr<AreaHost> host) : AreaPlugin("window", std::move(host)) {}

 protected:
  std::optional<Answer> serve(std::string_view command, Invoke& call) override {
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (const std::string& label : host().window_labels()) {
        // Same visibility as webview listing: the caller's own window plus the windows it has been
        // granted.
        if (label == call.window_label || label_granted(call, label)) labels.push_back(label);
      }
      return answer(std::move(labels));
    }
    if (command == "available_monitors" || command == "primary_monitor" ||
        command == "cursor_position" || command == "monitor_from_point") {
      auto desktop = host().desktop();
      if (!desktop) return Answer(desktop.error());
      return desktop_query(command, call, **desktop);
    }
    // Commands that need a target window; the is_ prefix lets the names through, and they are then
    // checked against kFlags.
    const bool per_window = command == "title" || command == "theme" || command == "scale_factor" ||
                            command == "inner_position" || command == "outer_position" ||
                            command == "inner_size" || command == "outer_size" ||
                            command == "show" || command == "hide" || command == "set_focus" ||
                            command == "internal_toggle_maximize" || command == "current_monitor" ||
                            command.starts_with("is_");
    if (!per_window) return std::nullopt;
    const FlagQuery* flag = nullptr;
    for (const FlagQuery& f : kFlags) {
      // Table commands are unique, so at most one entry matches.
      if (f.command == command) flag = &f;
    }
    // An unknown is_ name gets no answer, and the target window is never looked up for it.
    if (command.starts_with("is_") && flag == nullptr) return std::nullopt;
    auto window = target_window(call);
    if (!window) return Answer(window.error());
    AreaWindow& w = **window;
    if (flag != nullptr) return answer(w.flag(flag->flag));
    if (command == "title") return answer(w.title());
    if (command == "theme") return answer(w.dark() ? "dark" : "light");
    if (command == "scale_factor") return answer(w.scale_factor());
    if (command == "inner_position") return answer(point_json(w.inner_position()));
    if (command == "outer_position") return answer(point_json(w.outer_position()));
    if (command == "inner_size") return answer(size_json(w.inner_size()));
    if (command == "outer_size") return answer(size_json(w.outer_size()));
    if (command == "current_monitor") return answer(optional_monitor(w.current_monitor()));
    // show, hide and set_focus answer null on success and pass on the window's error otherwise.
    if (command == "show") return done(w.show());
    if (command == "hide") return done(w.hide());
    if (command == "set_focus") return done(w.set_focus());
    // internal_toggle_maximize: a window that may not be resized or maximized stays as it is.
    if (!w.flag(WindowFlag::Resizable) || !w.flag(WindowFlag::Maximizable)) return answer(nullptr);
    return done(w.toggle_maximize());
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_area(std::shared_ptr<AreaHost> host) {
  return std::make_unique<WindowArea>(std::move(host));
}

}  // namespace shell::areas
