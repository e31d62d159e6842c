// A private Xvfb for tests and benchmarks: started with its own display number, given a RandR
// monitor layout, and observed through XInput2 raw events from a second connection.
// Include it after <gtest/gtest.h>: Xlib defines macros such as None that gtest also uses.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/x11.hpp"

extern char** environ;

namespace x11test {

// One monitor in X root coordinates (X has no negative positions).
struct MonitorSpec {
  std::string name;
  int x;
  int y;
  int width;
  int height;
  bool primary;
};

// Side by side: "A" 1280x1024 on the left and the primary "B" 1920x1080 to its right, so that
// Windows-style coordinates put "A" at x = -1280.
inline const std::vector<MonitorSpec> kTwoMonitors = {
    {"A", 0, 0, 1280, 1024, false},
    {"B", 1280, 0, 1920, 1080, true},
};
inline constexpr int kScreenWidth = 3200;  // the bounding box of kTwoMonitors
inline constexpr int kScreenHeight = 1080;

// An Xvfb process with a screen of the given size. X cannot grow its screen later, so start it
// at the bounding box of every layout you mean to set. -noreset keeps the RandR monitors when
// the last client disconnects.
class XvfbServer {
 public:
  explicit XvfbServer(int width = kScreenWidth, int height = kScreenHeight) {
    start(width, height);
  }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return pid_ > 0; }
  // ":<n>", empty when the server did not start.
  const std::string& display_name() const { return display_; }
  const std::string& error() const { return error_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void start(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    // The write end must survive exec in the child only.
    const int child_fd = ::fcntl(fds[1], F_DUPFD, 10);
    ::close(fds[1]);
    const std::string fd_text = std::to_string(child_fd);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-noreset", "-nolisten",
                                     "tcp",  "-screen",    "0",     geometry};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_fd);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      error_ = "cannot start Xvfb";
      return;
    }

    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb reported no display number";
      stop();
      return;
    }
    display_ = ":" + number;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Replaces the user-defined RandR monitors of the display's default screen by `monitors`. The
// first one claims the output "screen", so that Xvfb's whole-screen monitor disappears.
inline bool set_monitors(Display* display, const std::vector<MonitorSpec>& monitors) {
  const Window root = DefaultRootWindow(display);
  int count = 0;
  if (XRRMonitorInfo* old = XRRGetMonitors(display, root, False, &count)) {
    for (int i = 0; i < count; ++i) {
      if (!old[i].automatic) XRRDeleteMonitor(display, root, old[i].name);
    }
    XRRFreeMonitors(old);
  }

  RROutput screen_output = None;
  if (XRRScreenResources* res = XRRGetScreenResources(display, root)) {
    for (int i = 0; i < res->noutput && screen_output == None; ++i) {
      if (XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i])) {
        if (std::strcmp(info->name, "screen") == 0) screen_output = res->outputs[i];
        XRRFreeOutputInfo(info);
      }
    }
    XRRFreeScreenResources(res);
  }
  if (screen_output == None) return false;

  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorSpec& m = monitors[i];
    XRRMonitorInfo info{};
    info.name = XInternAtom(display, m.name.c_str(), False);
    info.primary = m.primary ? True : False;
    info.automatic = False;
    info.x = m.x;
    info.y = m.y;
    info.width = m.width;
    info.height = m.height;
    info.mwidth = m.width * 254 / 960;  // 96 dpi
    info.mheight = m.height * 254 / 960;
    RROutput outputs[1] = {screen_output};
    info.noutput = i == 0 ? 1 : 0;
    info.outputs = outputs;
    XRRSetMonitor(display, root, &info);
  }
  XSync(display, False);
  return true;
}

// A raw input event as the server saw it: XI_RawButtonPress/Release, XI_RawKeyPress/Release.
struct RawEvent {
  int type;
  int detail;  // button number or keycode
  bool operator==(const RawEvent&) const = default;
};

// Listens for raw button and key events on the root window over its own connection. Call
// sync() before injecting (so that the selection is in place) and events() afterwards.
class RawInputListener {
 public:
  explicit RawInputListener(const std::string& display_name) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    int event, error;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    ready_ = true;
  }
  ~RawInputListener() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  RawInputListener(const RawInputListener&) = delete;
  RawInputListener& operator=(const RawInputListener&) = delete;

  bool ready() const { return ready_; }

  // Drops everything received so far.
  void sync() {
    XSync(display_, False);
    events();
  }

  // Everything received since the last call; a round trip first, so that events the server
  // generated before now are included.
  std::vector<RawEvent> events() {
    std::vector<RawEvent> out;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
      if (!XGetEventData(display_, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      out.push_back({cookie->evtype, raw->detail});
      XFreeEventData(display_, cookie);
    }
    return out;
  }

 private:
  Display* display_ = nullptr;
  int opcode_ = 0;
  bool ready_ = false;
};

// A private Xvfb with kTwoMonitors, a control connection and an X11 backend on it, for a test
// suite's set-up; what could not be made stays null.
inline void start_two_monitors(XvfbServer*& server, Display*& control, os::Backend*& backend) {
  server = new XvfbServer();
  if (!server->running()) return;
  control = XOpenDisplay(server->display_name().c_str());
  if (control == nullptr || !set_monitors(control, kTwoMonitors)) return;
  backend = os::make_x11_backend(server->display_name().c_str()).release();
}

// The suite's tear-down: the backend is the caller's to keep or delete.
inline void stop_server(XvfbServer*& server, Display*& control) {
  if (control != nullptr) XCloseDisplay(control);
  control = nullptr;
  delete server;
  server = nullptr;
}

// Where the X pointer is, in root coordinates.
inline std::pair<int, int> pointer_position(Display* display) {
  Window root, child;
  int x = -1, y = -1, wx, wy;
  unsigned mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

// Whether the server holds the key down.
inline bool key_is_down(Display* display, int keycode) {
  char keys[32];
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

}  // namespace x11test
