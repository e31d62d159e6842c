// What an end-to-end test of a desktop program needs around it: a private X server, a private
// session bus, private runtime and data directories, and child processes with that environment.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../x11/xvfb_fixture.hpp"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls cond (running pump between tries) until it holds or the timeout passes.
inline bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
                       const std::function<void()>& pump = {}) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (Clock::now() >= deadline) return false;
    if (pump) pump();
    std::this_thread::sleep_for(5ms);
  }
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "keel-e2e-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A child process; killed (SIGKILL) when the object goes away while it still runs.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& cwd = {}) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (!env.contains(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  Child& operator=(Child&& o) noexcept {
    kill_now();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    return *this;
  }
  ~Child() { kill_now(); }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0 || status_.has_value(); }
  // The exit status once the process has ended normally; -1000 - signal for a signal.
  std::optional<int> poll() {
    if (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
        pid_ = -1;
      }
    }
    return status_;
  }
  std::optional<int> wait_for(std::chrono::milliseconds timeout,
                              const std::function<void()>& pump = {}) {
    wait_until([&] { return poll().has_value(); }, timeout, pump);
    return poll();
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = -1000 - SIGKILL;
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A private session bus (dbus-daemon) for the test and its children.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const int child_fd = fcntl(fds[1], F_DUPFD, 10);
    close(fds[1]);
    std::string fd_text = std::to_string(child_fd);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=" + fd_text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(child_fd);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      address_.push_back(c);
    }
    close(fds[0]);
  }
  ~SessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// X server, session bus and private directories; the test process itself uses them too.
class DesktopSession {
 public:
  DesktopSession() : xvfb_(1280, 1024) {
    env_["DISPLAY"] = xvfb_.display_name();
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    std::filesystem::create_directories(home_.path() + "/runtime");
    std::filesystem::permissions(home_.path() + "/runtime", std::filesystem::perms::owner_all);
    env_["XDG_RUNTIME_DIR"] = home_.path() + "/runtime";
    env_["HOME"] = home_.path();
    env_["XDG_DATA_HOME"] = home_.path() + "/data";
    env_["XDG_CACHE_HOME"] = home_.path() + "/cache";
    env_["XDG_CONFIG_HOME"] = home_.path() + "/config";
    env_["GDK_BACKEND"] = "x11";
    env_["NO_AT_BRIDGE"] = "1";
    env_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    display_ = XOpenDisplay(xvfb_.display_name().c_str());
  }
  ~DesktopSession() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr && !bus_.address().empty(); }
  const std::map<std::string, std::string>& env() const { return env_; }
  const std::string& runtime_dir() const { return env_.at("XDG_RUNTIME_DIR"); }
  const std::string& dir() const { return home_.path(); }
  Display* display() const { return display_; }

 private:
  x11test::XvfbServer xvfb_;
  SessionBus bus_;
  TempDir home_;
  std::map<std::string, std::string> env_;
  Display* display_ = nullptr;
};

inline bool is_normal_window(Display* d, ::Window w) {
  Atom type_atom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom normal = XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool normal_found = false;
  if (XGetWindowProperty(d, w, type_atom, 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) normal_found |= atoms[i] == normal;
  }
  if (data != nullptr) XFree(data);
  return normal_found;
}

// Top-level normal X windows whose _NET_WM_PID is pid (and, if given, whose name is title).
inline std::vector<::Window> windows_of(Display* d, pid_t pid, const std::string& title = {}) {
  std::vector<::Window> out;
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  ::Window root_return, parent;
  ::Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
      long value = *reinterpret_cast<long*>(data);
      // Only normal windows: the tray's fallback icon is a small top-level of its own.
      bool match = value == pid && is_normal_window(d, children[i]);
      if (match && !title.empty()) {
        char* name = nullptr;
        match = XFetchName(d, children[i], &name) && name != nullptr && title == name;
        if (name != nullptr) XFree(name);
      }
      if (match) out.push_back(children[i]);
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return out;
}

inline bool is_viewable(Display* d, ::Window w) {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

// True when the input focus is w or inside it.
inline bool has_focus(Display* d, ::Window w) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == w) return true;
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, focus, &root_return, &parent, &children, &n)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root_return) return false;
    focus = parent;
  }
  return false;
}

// A plain mapped window of the test's own that takes the focus away from the program.
class FocusThief {
 public:
  explicit FocusThief(Display* d) : d_(d) {
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XMapRaised(d, w_);
    XSync(d, False);
    wait_until([&] { return is_viewable(d_, w_); }, 2000ms);
  }
  ~FocusThief() {
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  void take() {
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ::Window window() const { return w_; }

 private:
  Display* d_;
  ::Window w_;
};

}  // namespace e2e
