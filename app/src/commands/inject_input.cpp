#include "src/commands/inject_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

namespace tarvok {
namespace {

struct ScanCode {
  std::string_view code;
  std::uint16_t scan;
};

// W3C key code names to PC set-1 make codes; E0-prefixed keys are stored + 128.
constexpr ScanCode kScanCodes[] = {
    {"Escape", 1},        {"Digit1", 2},         {"Digit2", 3},        {"Digit3", 4},
    {"Digit4", 5},        {"Digit5", 6},         {"Digit6", 7},        {"Digit7", 8},
    {"Digit8", 9},        {"Digit9", 10},        {"Digit0", 11},       {"Minus", 12},
    {"Equal", 13},        {"Backspace", 14},     {"Tab", 15},          {"KeyQ", 16},
    {"KeyW", 17},         {"KeyE", 18},          {"KeyR", 19},         {"KeyT", 20},
    {"KeyY", 21},         {"KeyU", 22},          {"KeyI", 23},         {"KeyO", 24},
    {"KeyP", 25},         {"BracketLeft", 26},   {"BracketRight", 27}, {"Enter", 28},
    {"ControlLeft", 29},  {"KeyA", 30},          {"KeyS", 31},         {"KeyD", 32},
    {"KeyF", 33},         {"KeyG", 34},          {"KeyH", 35},         {"KeyJ", 36},
    {"KeyK", 37},         {"KeyL", 38},          {"Semicolon", 39},    {"Quote", 40},
    {"Backquote", 41},    {"ShiftLeft", 42},     {"Backslash", 43},    {"KeyZ", 44},
    {"KeyX", 45},         {"KeyC", 46},          {"KeyV", 47},         {"KeyB", 48},
    {"KeyN", 49},         {"KeyM", 50},          {"Comma", 51},        {"Period", 52},
    {"Slash", 53},        {"ShiftRight", 54},    {"AltLeft", 56},      {"Space", 57},
    {"NumpadEnter", 156}, {"ControlRight", 157}, {"AltRight", 184},    {"Home", 199},
    {"ArrowUp", 200},     {"PageUp", 201},       {"ArrowLeft", 203},   {"ArrowRight", 205},
    {"End", 207},         {"ArrowDown", 208},    {"PageDown", 209},    {"Delete", 211},
    {"MetaLeft", 219},    {"MetaRight", 220},
};
static_assert(std::size(kScanCodes) == 70);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The per-thread slot of the simulator used by inject_input.
struct ThreadInjector {
  bool in_use = false;
  std::optional<InputSimulator> simulator;
};

// The slots live here, keyed by thread, rather than in thread-local storage: where thread-local
// objects are emulated, their storage is freed before their destructors run, and the simulator
// must still be intact when the thread ends so that it can release the keys it holds.
class ThreadInjectors {
 public:
  ThreadInjector& for_this_thread() {
    std::lock_guard lock(mutex_);
    // Nodes stay put when others are added, so the reference outlives the lock.
    return slots_[std::this_thread::get_id()];
  }

  // Releases the thread's simulator, which sends the up event of every key it still holds.
  void end_thread(std::thread::id id) {
    std::optional<InputSimulator> simulator;
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(id);
      if (it == slots_.end()) return;
      simulator = std::move(it->second.simulator);
      slots_.erase(it);
    }
    // The simulator goes out of scope here, without the lock.
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::thread::id, ThreadInjector> slots_;
};

ThreadInjectors& thread_injectors() {
  // Never destroyed: the main thread's slot is released after static objects may be gone.
  static ThreadInjectors* const injectors = new ThreadInjectors();
  return *injectors;
}

// Constructed on a thread's first inject_input; its destructor runs when the thread ends. It
// reads none of its own storage, which may already be freed by then.
struct ThreadEnd {
  bool armed = false;
  ~ThreadEnd() { thread_injectors().end_thread(std::this_thread::get_id()); }
};
thread_local ThreadEnd t_thread_end;

// A normalised coordinate onto the pixels origin ..= origin + size - 1: 1 is the last pixel, not
// the first one past the edge, which may belong to a monitor that is not shared. A size below one
// pixel (stored as the page set it) is used as it is.
double onto_edge(double t, double origin, double size) {
  const double p = std::min(1.0, std::max(0.0, t)) * size + origin;
  return size >= 1 ? std::min(p, origin + size - 1) : p;
}

}  // namespace

double nearest(double v) {
  return std::round(v);
}

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

MouseButton button_from_text(std::string_view text) {
  if (text == "middle") return MouseButton::Middle;
  if (text == "right") return MouseButton::Right;
  return MouseButton::Left;
}

KeyDirection direction_from_action(std::string_view action) {
  if (action == "down") return KeyDirection::Press;
  if (action == "up") return KeyDirection::Release;
  return KeyDirection::PressAndRelease;
}

std::optional<std::uint16_t> scan_code_for(std::string_view code) {
  for (const ScanCode& entry : kScanCodes) {
    if (entry.code == code) return entry.scan;
  }
  return std::nullopt;
}

shell::Result<ScreenPoint> to_screen_point(ScreenState& state, const InputSimulator& simulator,
                                           double x, double y) {
  double ox = 0, oy = 0, w = 0, h = 0;
  {
    auto monitor = state.shared_monitor->lock_checked();
    if (*monitor) {
      ox = (*monitor)->x;
      oy = (*monitor)->y;
      w = (*monitor)->width;
      h = (*monitor)->height;
    } else {
      auto size = simulator.primary_display_size();
      if (!size) return size.error();
      w = size->first;
      h = size->second;
    }
  }
  return ScreenPoint{to_i32(nearest(onto_edge(x, ox, w))), to_i32(nearest(onto_edge(y, oy, h)))};
}

void move_to_absolute(ScreenPoint point) {
  const int vx = os::get_system_metrics(os::k::kSmXVirtualScreen);
  const int vy = os::get_system_metrics(os::k::kSmYVirtualScreen);
  const int cx = os::get_system_metrics(os::k::kSmCxVirtualScreen);
  const int cy = os::get_system_metrics(os::k::kSmCyVirtualScreen);
  // Pixels vx ..= vx + cx - 1 map onto 0 ..= 65535; points outside are sent as they come.
  const double sx = static_cast<double>(std::max<std::int64_t>(std::int64_t{cx} - 1, 1));
  const double sy = static_cast<double>(std::max<std::int64_t>(std::int64_t{cy} - 1, 1));
  const double dx = nearest((static_cast<double>(point.x) - vx) * kAbsoluteRange / sx);
  const double dy = nearest((static_cast<double>(point.y) - vy) * kAbsoluteRange / sy);
  os::INPUT in{};
  in.type = os::k::kInputMouse;
  in.mi = os::MOUSEINPUT{to_i32(dx), to_i32(dy), 0, kAbsoluteMoveFlags, 0, 0};
  // A move that is not inserted is not an error: the action that follows reports its own.
  (void)os::send_input(1, &in, static_cast<int>(sizeof(os::INPUT)));
}

shell::Result<void> apply_input_event(InputSimulator& simulator, const InputEvent& event,
                                      ScreenState& state) {
  auto move = [&](double x, double y) -> shell::Result<void> {
    auto point = to_screen_point(state, simulator, x, y);
    if (!point) return point.error();
    move_to_absolute(*point);
    return {};
  };
  auto button = [&](const auto& e, KeyDirection direction) -> shell::Result<void> {
    if (auto moved = move(e.x, e.y); !moved) return moved;
    return simulator.send_button(button_from_text(e.button), direction);
  };

  return std::visit(
      Overloaded{
          [&](const MoveEvent& e) { return move(e.x, e.y); },
          [&](const DownEvent& e) { return button(e, KeyDirection::Press); },
          [&](const UpEvent& e) { return button(e, KeyDirection::Release); },
          [&](const ClickEvent& e) { return button(e, KeyDirection::PressAndRelease); },
          [&](const ScrollEvent& e) -> shell::Result<void> {
            if (auto moved = move(e.x, e.y); !moved) return moved;
            return simulator.send_wheel(to_i32(nearest(e.dy)));
          },
          [&](const KeyEvent& e) -> shell::Result<void> {
            const auto scan = scan_code_for(e.code);
            if (!scan) return {};
            return simulator.send_scan_code(*scan, direction_from_action(e.action));
          },
          [&](const LangtoggleEvent&) {
            return simulator.send_virtual_key(os::k::kVkHangul, KeyDirection::PressAndRelease);
          },
      },
      event);
}

shell::Result<void> with_thread_injector(
    const std::function<shell::Result<void>(InputSimulator&)>& action) {
  ThreadInjector& slot = thread_injectors().for_this_thread();
  t_thread_end.armed = true;
  if (slot.in_use) fail_invariant("the thread's input simulator is already in use");
  slot.in_use = true;
  struct Clear {
    ThreadInjector& slot;
    ~Clear() { slot.in_use = false; }
  } clear{slot};
  if (!slot.simulator) {
    auto created = InputSimulator::create();
    if (!created) return created.error();
    slot.simulator.emplace(std::move(*created));
  }
  return action(*slot.simulator);
}

shell::Result<void> inject_input(InputEvent event, ScreenState& state, shell::AppHandle* app) {
  (void)app;
  const os::InputBatch one_event;
  return with_thread_injector(
      [&](InputSimulator& simulator) { return apply_input_event(simulator, event, state); });
}

shell::Result<void> request_permissions() {
  auto created = InputSimulator::create();
  if (!created) return created.error();
  // It holds nothing, so releasing it sends nothing.
  return {};
}

}  // namespace tarvok
