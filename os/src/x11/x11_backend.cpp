// Monitors from RandR and input through XTest, presented in Win32 terms: the primary monitor's
// top-left corner is (0, 0), so monitors left of or above it get negative positions.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "os/x11.hpp"

namespace os {
namespace {

constexpr DWORD kMouseXDown = 0x0080;   // MOUSEEVENTF_XDOWN
constexpr DWORD kMouseXUp = 0x0100;     // MOUSEEVENTF_XUP
constexpr DWORD kMouseHWheel = 0x1000;  // MOUSEEVENTF_HWHEEL
constexpr DWORD kKeyUnicode = 0x0004;   // KEYEVENTF_UNICODE
constexpr int kWheelDelta = 120;
// A wheel record turns into one press and release per notch. A record asking for millions of
// notches would flood every client on the display; nobody scrolls that far in one event.
constexpr int kMaxWheelClicks = 100;
// How long after a round trip the events it read still stand for the server's state.
constexpr std::chrono::milliseconds kFreshAfterRoundTrip{1};
constexpr KeySym kHangulKeysym = 0xff31;  // XK_Hangul
constexpr int kHangulKeycode = 130;       // the Hangul key of the evdev keymap

// Set-1 make codes with the E0 prefix, and their evdev codes. The plain make codes equal the
// evdev codes.
constexpr std::array<std::pair<WORD, int>, 17> kExtendedKeys = {{
    {0x1C, 96},   // NumpadEnter
    {0x1D, 97},   // ControlRight
    {0x35, 98},   // NumpadDivide
    {0x38, 100},  // AltRight
    {0x47, 102},  // Home
    {0x48, 103},  // ArrowUp
    {0x49, 104},  // PageUp
    {0x4B, 105},  // ArrowLeft
    {0x4D, 106},  // ArrowRight
    {0x4F, 107},  // End
    {0x50, 108},  // ArrowDown
    {0x51, 109},  // PageDown
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // MetaLeft
    {0x5C, 126},  // MetaRight
    {0x5D, 127},  // ContextMenu
}};

// The evdev code of a set-1 make code, 0 when there is none.
int evdev_for_scan(WORD scan, bool extended) {
  if (extended) {
    for (const auto& [make, evdev] : kExtendedKeys) {
      if (make == scan) return evdev;
    }
    return 0;
  }
  // 0x54 and 0x55 are not keys of their own in set 1; above 0x58 the codes part ways.
  if ((scan >= 0x01 && scan <= 0x53) || (scan >= 0x56 && scan <= 0x58)) return scan;
  return 0;
}

class X11Backend;

// Xlib's error handlers are process-wide. Errors on our connections go to their backend; every
// other connection keeps the handler installed before ours (the GUI toolkit's, usually). The
// default I/O error handler would end the process when the server goes away.
struct HandlerRegistry {
  std::mutex mutex;
  std::vector<std::pair<Display*, X11Backend*>> backends;
  XErrorHandler previous_error = nullptr;
  XIOErrorHandler previous_io = nullptr;
  bool installed = false;
};

HandlerRegistry& handlers() {
  static auto* registry = new HandlerRegistry;  // handlers may run during exit
  return *registry;
}

X11Backend* backend_of(Display* display) {
  HandlerRegistry& r = handlers();
  std::lock_guard lock(r.mutex);
  // Newest first: a closed connection's address may already belong to a new one.
  for (auto it = r.backends.rbegin(); it != r.backends.rend(); ++it) {
    if (it->first == display) return it->second;
  }
  return nullptr;
}

int on_x_error(Display* display, XErrorEvent* error);
int on_x_io_error(Display* display);

void register_backend(Display* display, X11Backend* backend) {
  HandlerRegistry& r = handlers();
  std::lock_guard lock(r.mutex);
  if (!r.installed) {
    r.previous_error = XSetErrorHandler(on_x_error);
    r.previous_io = XSetIOErrorHandler(on_x_io_error);
    r.installed = true;
  }
  r.backends.emplace_back(display, backend);
}

void unregister_backend(Display* display, X11Backend* backend) {
  HandlerRegistry& r = handlers();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.backends, [&](const auto& entry) {
    return entry.first == display && entry.second == backend;
  });
}

class X11Backend final : public Backend {
 public:
  explicit X11Backend(const char* display_name) {
    display_ = XOpenDisplay(display_name);
    if (display_ == nullptr) return;
    register_backend(display_, this);
    // Returning from here leaves the connection marked broken instead of exiting.
    XSetIOErrorExitHandler(
        display_, [](Display*, void*) {}, nullptr);

    std::lock_guard lock(mutex_);
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
    if (XRRQueryExtension(display_, &randr_event_base_, &error_base) != 0 &&
        XRRQueryVersion(display_, &major, &minor) != 0) {
      has_randr_ = true;
      has_monitors_ = major > 1 || (major == 1 && minor >= 5);
      // Screen, output and mode changes drop the cached layout.
      XRRSelectInput(display_, root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // Defining or deleting a monitor (XRRSetMonitor) reports no RandR event, only a
    // ConfigureNotify on the root window.
    XSelectInput(display_, root_, StructureNotifyMask);
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
  }

  ~X11Backend() override {
    if (display_ == nullptr) return;
    std::lock_guard lock(mutex_);
    // Still registered while closing: closing a broken connection reports it again.
    XCloseDisplay(display_);
    unregister_backend(display_, this);
  }

  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  BOOL enum_display_monitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM data) override {
    if (proc == nullptr) return 0;
    std::vector<RECT> monitors;
    {
      std::lock_guard lock(mutex_);
      if (!ready()) return 1;
      monitors = layout().monitors;
      if (lost_) return 1;
    }
    // The callback may call back into this backend, so it runs without the lock.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      RECT rect = monitors[i];
      if (clip != nullptr) {
        rect = {std::max(rect.left, clip->left), std::max(rect.top, clip->top),
                std::min(rect.right, clip->right), std::min(rect.bottom, clip->bottom)};
        if (rect.left >= rect.right || rect.top >= rect.bottom) continue;
      }
      if (proc(reinterpret_cast<HMONITOR>(i + 1), nullptr, &rect, data) == 0) return 0;
    }
    return 1;
  }

  BOOL get_monitor_info(HMONITOR monitor, MONITORINFO* info) override {
    if (info == nullptr || info->cbSize != sizeof(MONITORINFO)) return 0;
    std::lock_guard lock(mutex_);
    if (!ready()) return 0;
    // Handles index the layout of the latest enumeration or query.
    const Layout& layout = this->layout();
    const auto index = reinterpret_cast<std::uintptr_t>(monitor);
    if (index == 0 || index > layout.monitors.size()) return 0;
    info->rcMonitor = layout.monitors[index - 1];
    info->rcWork = info->rcMonitor;
    info->dwFlags = index - 1 == layout.primary ? k::kMonitorInfoPrimary : 0;
    return 1;
  }

  int get_system_metrics(int index) override {
    switch (index) {
      case k::kSmCxScreen:
      case k::kSmCyScreen:
      case k::kSmXVirtualScreen:
      case k::kSmYVirtualScreen:
      case k::kSmCxVirtualScreen:
      case k::kSmCyVirtualScreen:
        break;
      default:
        return 0;
    }
    std::lock_guard lock(mutex_);
    if (!ready()) return 0;
    const Layout& layout = this->layout();
    if (lost_) return 0;
    const RECT& primary = layout.monitors[layout.primary];
    const RECT& desk = layout.virtual_screen;
    switch (index) {
      case k::kSmCxScreen:
        return primary.right - primary.left;
      case k::kSmCyScreen:
        return primary.bottom - primary.top;
      case k::kSmXVirtualScreen:
        return desk.left;
      case k::kSmYVirtualScreen:
        return desk.top;
      case k::kSmCxVirtualScreen:
        return desk.right - desk.left;
      default:
        return desk.bottom - desk.top;
    }
  }

  UINT send_input(UINT count, const INPUT* inputs, int cb_size) override {
    if (inputs == nullptr || count == 0 || cb_size != static_cast<int>(sizeof(INPUT))) return 0;
    std::lock_guard lock(mutex_);
    if (!ready() || !has_xtest_) return 0;
    // Errors of moves held back earlier arrive with this call's round trip; they are not this
    // call's.
    first_error_serial_.reset();
    error_floor_ = NextRequest(display_);

    // The first request serial of every record, to tell which record a server error belongs to.
    std::vector<unsigned long>& starts = starts_;
    // A rare long call does not keep its memory.
    if (starts.capacity() > 1024) starts = {};
    starts.clear();
    UINT translated = 0;
    bool moves_only = true;
    for (; translated < count; ++translated) {
      starts.push_back(NextRequest(display_));
      if (!emit(inputs[translated])) break;
      moves_only = moves_only && is_move(inputs[translated]);
    }
    if (moves_only && translated == count && in_batch()) {
      // Nobody examines a move's result: it goes with the event's next round trip, or with
      // the one at the event's end.
      held_back_ = true;
      return translated;
    }
    XSync(display_, False);
    last_round_trip_ = std::chrono::steady_clock::now();
    held_back_ = false;
    drop_layout_on_changes();
    if (lost_) return 0;
    if (first_error_serial_) {
      const auto failed = std::upper_bound(starts.begin(), starts.end(), *first_error_serial_);
      return static_cast<UINT>(std::max<std::ptrdiff_t>(0, failed - starts.begin() - 1));
    }
    return translated;
  }

  void begin_input_batch() override {
    std::lock_guard lock(mutex_);
    // While another thread's event is in progress, this thread's calls check every time.
    if (batch_depth_ > 0 && batch_thread_ != std::this_thread::get_id()) return;
    if (batch_depth_++ > 0) return;
    batch_thread_ = std::this_thread::get_id();
    // The one look at the socket for the whole event. Right after a round trip, which read
    // every event the server had sent, the events read then are enough: a change that arrived
    // in the last moment is taken as arriving just after this event, as it might have anyway.
    // Events in quick succession then cost no system call besides their round trip.
    if (std::chrono::steady_clock::now() - last_round_trip_ < kFreshAfterRoundTrip) {
      batch_usable_ = !lost_;
      drop_layout_on_changes();
    } else {
      batch_usable_ = usable();
      if (batch_usable_) discard_events();
    }
  }

  void end_input_batch() override {
    std::lock_guard lock(mutex_);
    if (!in_batch() || --batch_depth_ > 0) return;
    // The event's one round trip, when no record after its move has made it: when the event
    // ends, its input has reached the server, as when SendInput returns.
    if (held_back_ && !lost_) {
      XSync(display_, False);
      last_round_trip_ = std::chrono::steady_clock::now();
      drop_layout_on_changes();
    }
    held_back_ = false;
  }

  // Called by Xlib on this backend's thread, inside a call that holds mutex_.
  void on_error(unsigned long serial) {
    if (serial < error_floor_) return;
    if (!first_error_serial_ || serial < *first_error_serial_) first_error_serial_ = serial;
  }
  void on_io_error() { lost_ = true; }

 private:
  struct Layout {
    std::vector<RECT> monitors;  // Windows coordinates
    std::size_t primary = 0;
    int root_x = 0;  // the primary monitor's position on the X root window
    int root_y = 0;
    RECT virtual_screen{};
  };

  // Whether the connection can be used. A server that went away is noticed here, from the
  // socket, before Xlib trips over it (its I/O error path stays the backstop).
  bool usable() {
    if (display_ == nullptr || lost_) return false;
    const int fd = ConnectionNumber(display_);
    pollfd p{fd, POLLIN, 0};
    readable_ = ::poll(&p, 1, 0) > 0;
    if (!readable_) return true;
    char byte;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0 ||
        ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      lost_ = true;
    }
    return !lost_;
  }

  bool in_batch() const { return batch_depth_ > 0 && batch_thread_ == std::this_thread::get_id(); }

  // Whether a call may go ahead, with events read and applied. Inside an event's batch the
  // socket was checked when the batch began, and the layout is used as it was then.
  bool ready() {
    if (in_batch()) return batch_usable_ && !lost_;
    if (!usable()) return false;
    discard_events();
    return true;
  }

  // Drops queued events; layout changes among them drop the cached layout. Reads the socket
  // only when usable() saw data waiting there.
  void discard_events() {
    if (readable_) XEventsQueued(display_, QueuedAfterReading);
    drop_layout_on_changes();
  }

  // Goes through the events already read (no request, no system call).
  void drop_layout_on_changes() {
    while (XEventsQueued(display_, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      const bool randr = has_randr_ && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                        event.type == randr_event_base_ + RRNotify);
      const bool root_changed = event.type == ConfigureNotify && event.xconfigure.window == root_;
      if (randr || root_changed) layout_.reset();
    }
  }

  static bool is_move(const INPUT& input) {
    constexpr DWORD kMoveFlags = k::kMouseMove | k::kMouseAbsolute | k::kMouseVirtualDesk;
    return input.type == k::kInputMouse && (input.mi.dwFlags & k::kMouseMove) != 0 &&
           (input.mi.dwFlags & ~kMoveFlags) == 0;
  }

  // The cached layout, read from the server when there is none.
  const Layout& layout() { return layout_ ? *layout_ : refresh_layout(); }

  const Layout& refresh_layout() {
    struct Rect {
      int x, y, width, height;
    };
    std::vector<Rect> rects;
    std::optional<std::size_t> primary;
    if (has_monitors_) {
      int n = 0;
      if (XRRMonitorInfo* m = XRRGetMonitors(display_, root_, True, &n)) {
        for (int i = 0; i < n; ++i) {
          if (m[i].width <= 0 || m[i].height <= 0) continue;
          if (m[i].primary && !primary) primary = rects.size();
          rects.push_back({m[i].x, m[i].y, m[i].width, m[i].height});
        }
        XRRFreeMonitors(m);
      }
    }
    if (rects.empty()) {
      // No monitors reported: the whole screen is the one monitor.
      Window root;
      int x, y;
      unsigned width = 0, height = 0, border, depth;
      if (lost_ ||
          !XGetGeometry(display_, root_, &root, &x, &y, &width, &height, &border, &depth)) {
        width = static_cast<unsigned>(DisplayWidth(display_, screen_));
        height = static_cast<unsigned>(DisplayHeight(display_, screen_));
      }
      rects.push_back({0, 0, static_cast<int>(width), static_cast<int>(height)});
    }

    Layout layout;
    layout.primary = primary.value_or(0);
    layout.root_x = rects[layout.primary].x;
    layout.root_y = rects[layout.primary].y;
    for (const Rect& r : rects) {
      const LONG left = r.x - layout.root_x;
      const LONG top = r.y - layout.root_y;
      layout.monitors.push_back({left, top, left + r.width, top + r.height});
    }
    layout.virtual_screen = layout.monitors.front();
    for (const RECT& m : layout.monitors) {
      RECT& v = layout.virtual_screen;
      v = {std::min(v.left, m.left), std::min(v.top, m.top), std::max(v.right, m.right),
           std::max(v.bottom, m.bottom)};
    }
    layout_ = std::move(layout);
    return *layout_;
  }

  // Queues the X requests of one record; false when it has no X equivalent (nothing queued).
  bool emit(const INPUT& input) {
    switch (input.type) {
      case k::kInputMouse:
        return emit_mouse(input.mi);
      case k::kInputKeyboard:
        return emit_key(input.ki);
      default:
        return false;
    }
  }

  bool emit_mouse(const MOUSEINPUT& mi) {
    // Side buttons and the horizontal wheel are not translated.
    if ((mi.dwFlags & (kMouseXDown | kMouseXUp | kMouseHWheel)) != 0) return false;
    if ((mi.dwFlags & k::kMouseMove) != 0) {
      if ((mi.dwFlags & k::kMouseAbsolute) != 0) {
        const Layout& layout = this->layout();
        // 0..65535 spans the virtual desktop, or the primary monitor without VIRTUALDESK.
        const RECT& area = (mi.dwFlags & k::kMouseVirtualDesk) != 0
                               ? layout.virtual_screen
                               : layout.monitors[layout.primary];
        const auto place = [](LONG d, LONG low, LONG high, LONG span) {
          const double v = low + std::round(static_cast<double>(d) * (span - 1) / 65535.0);
          // The pointer cannot leave the area; this also keeps huge values in range.
          return static_cast<int>(std::clamp(v, static_cast<double>(low), high - 1.0));
        };
        const int x = place(mi.dx, area.left, area.right, area.right - area.left);
        const int y = place(mi.dy, area.top, area.bottom, area.bottom - area.top);
        XTestFakeMotionEvent(display_, screen_, x + layout.root_x, y + layout.root_y, CurrentTime);
      } else {
        // The protocol carries 16 bits; anything larger ends at the edge anyway.
        const auto step = [](LONG d) {
          return static_cast<int>(std::clamp<LONG>(d, -32767, 32767));
        };
        XTestFakeRelativeMotionEvent(display_, step(mi.dx), step(mi.dy), CurrentTime);
      }
    }

    constexpr std::array<std::pair<DWORD, std::pair<unsigned, bool>>, 6> kButtons = {{
        {k::kMouseLeftDown, {1, true}},
        {k::kMouseLeftUp, {1, false}},
        {k::kMouseRightDown, {3, true}},
        {k::kMouseRightUp, {3, false}},
        {k::kMouseMiddleDown, {2, true}},
        {k::kMouseMiddleUp, {2, false}},
    }};
    for (const auto& [flag, button] : kButtons) {
      if ((mi.dwFlags & flag) != 0) {
        XTestFakeButtonEvent(display_, button.first, button.second, CurrentTime);
      }
    }

    if ((mi.dwFlags & k::kMouseWheel) != 0) {
      // Notches toward the user (negative) are button 5; a partial notch is dropped.
      const auto delta = static_cast<std::int32_t>(mi.mouseData);
      const unsigned button = delta < 0 ? 5 : 4;
      const int clicks = std::min(kMaxWheelClicks, std::abs(delta / kWheelDelta));
      for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
      }
    }
    return true;
  }

  bool emit_key(const KEYBDINPUT& ki) {
    if ((ki.dwFlags & kKeyUnicode) != 0) return false;
    int keycode = 0;
    if ((ki.dwFlags & k::kKeyScanCode) != 0) {
      const int evdev = evdev_for_scan(ki.wScan, (ki.dwFlags & k::kKeyExtended) != 0);
      if (evdev == 0) return false;
      keycode = evdev + 8;
    } else if (ki.wVk == k::kVkHangul && has_hangul_key()) {
      keycode = kHangulKeycode;
    } else {
      return false;
    }
    if (keycode < min_keycode_ || keycode > max_keycode_) return false;
    XTestFakeKeyEvent(display_, static_cast<unsigned>(keycode), (ki.dwFlags & k::kKeyUp) == 0,
                      CurrentTime);
    return true;
  }

  // Whether the server's keymap has the Hangul keysym on its keycode. The keyboard is never
  // remapped for it: other clients share that keymap.
  bool has_hangul_key() {
    if (kHangulKeycode < min_keycode_ || kHangulKeycode > max_keycode_) return false;
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, kHangulKeycode, 1, &per_code);
    if (syms == nullptr) return false;
    const bool found = std::find(syms, syms + per_code, kHangulKeysym) != syms + per_code;
    XFree(syms);
    return found;
  }

  std::mutex mutex_;
  Display* display_ = nullptr;
  int screen_ = 0;
  Window root_ = 0;
  bool has_xtest_ = false;
  bool has_randr_ = false;
  bool has_monitors_ = false;  // RandR 1.5
  int randr_event_base_ = 0;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  bool lost_ = false;
  bool readable_ = false;         // the socket had data at the last usable()
  std::optional<Layout> layout_;  // the latest layout read from the server
  std::optional<unsigned long> first_error_serial_;
  std::vector<unsigned long> starts_;  // send_input's, kept to spare an allocation per call
  unsigned long error_floor_ = 0;      // errors of earlier requests are not the current call's
  // The event in progress on one thread (begin_input_batch .. end_input_batch).
  int batch_depth_ = 0;
  std::thread::id batch_thread_;
  bool batch_usable_ = false;
  bool held_back_ = false;  // moves queued but not yet sent to the server
  std::chrono::steady_clock::time_point last_round_trip_{};
};

int on_x_error(Display* display, XErrorEvent* error) {
  if (X11Backend* backend = backend_of(display)) {
    backend->on_error(error->serial);
    return 0;
  }
  XErrorHandler previous = handlers().previous_error;
  return previous != nullptr ? previous(display, error) : 0;
}

int on_x_io_error(Display* display) {
  if (X11Backend* backend = backend_of(display)) {
    backend->on_io_error();
    return 0;
  }
  XIOErrorHandler previous = handlers().previous_io;
  return previous != nullptr ? previous(display) : 0;
}

}  // namespace

std::unique_ptr<Backend> make_x11_backend(const char* display_name) {
  return std::make_unique<X11Backend>(display_name);
}

}  // namespace os
