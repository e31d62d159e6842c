// What an end-to-end test of a desktop program needs around it: a private X server, a private
// session bus, private runtime and data directories, and child processes with that environment.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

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

// The full path of a program, searched on PATH like a shell would.
inline std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return name;
}

struct SpawnOptions {
  std::map<std::string, std::string> env;  // on top of this process's environment
  std::string cwd;
  bool quiet = false;  // standard output and error to /dev/null
  int keep_fd = -1;    // a descriptor the child inherits
};

// Starts a process that the kernel kills when this test process ends, however it ends, so that
// a crashed test leaves no X server, bus or program behind. Result: its pid, or -1.
inline pid_t spawn_tied(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!options.env.contains(kv.substr(0, kv.find('=')))) env_strings.push_back(kv);
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  argv_copy[0] = find_program(argv_copy[0]);
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const int null_fd = options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    if (options.keep_fd >= 0) fcntl(options.keep_fd, F_SETFD, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  return pid;
}

// A child process; killed (SIGKILL) when the object goes away while it still runs.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& cwd = {}) {
    pid_ = spawn_tied(argv, SpawnOptions{env, cwd, false, -1});
  }
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  Child& operator=(Child&& o) noexcept {
    kill_now();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    return *this;
  }
  ~Child() { kill_now(); }

  static Child adopt(pid_t pid) {
    Child c;
    c.pid_ = pid;
    return c;
  }
  pid_t pid() const { return pid_; }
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

// Starts a server that writes one line (its address) to the descriptor it is given on its command
// line; "{fd}" in argv stands for that descriptor's number. Result: the line, empty on failure.
inline std::string start_reporting_server(std::vector<std::string> argv, Child& child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  for (auto& a : argv) {
    if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
  }
  pid_t pid = spawn_tied(argv, SpawnOptions{{}, {}, true, fds[1]});
  close(fds[1]);
  std::string line;
  if (pid > 0) {
    child = Child::adopt(pid);
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
  }
  close(fds[0]);
  return line;
}

// X server, session bus and private directories; the test process itself uses them too. The bus
// activates no services, so nothing it would start outlives the test.
class DesktopSession {
 public:
  DesktopSession() {
    std::filesystem::create_directories(home_.path() + "/runtime");
    std::filesystem::permissions(home_.path() + "/runtime", std::filesystem::perms::owner_all);
    const std::string bus_config = home_.path() + "/bus.conf";
    {
      std::ofstream conf(bus_config);
      conf << "<busconfig><type>session</type><listen>unix:dir=" << home_.path()
           << "</listen><auth>EXTERNAL</auth><policy context='default'>"
              "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
              "<allow own='*'/></policy></busconfig>\n";
    }
    std::string display =
        start_reporting_server({"Xvfb", "-displayfd", "{fd}", "-noreset", "-nolisten", "tcp",
                                "-screen", "0", "1280x1024x24"},
                               xvfb_);
    std::string bus = start_reporting_server({"dbus-daemon", "--config-file=" + bus_config,
                                              "--nofork", "--nopidfile", "--print-address={fd}"},
                                             bus_);
    if (display.empty() || bus.empty()) return;
    env_["DISPLAY"] = ":" + display;
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
    env_["XDG_RUNTIME_DIR"] = home_.path() + "/runtime";
    env_["HOME"] = home_.path();
    env_["XDG_DATA_HOME"] = home_.path() + "/data";
    env_["XDG_CACHE_HOME"] = home_.path() + "/cache";
    env_["XDG_CONFIG_HOME"] = home_.path() + "/config";
    env_["GDK_BACKEND"] = "x11";
    env_["NO_AT_BRIDGE"] = "1";
    env_["GSETTINGS_BACKEND"] = "memory";
    env_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
    // Windows come and go while the tests look at them: an error is an answer, not a reason
    // to end the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(env_["DISPLAY"].c_str());
  }
  ~DesktopSession() {
    if (display_ != nullptr) XCloseDisplay(display_);
    bus_.signal(SIGTERM);
    xvfb_.signal(SIGTERM);
    bus_.wait_for(2000ms);
    xvfb_.wait_for(2000ms);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return display_ != nullptr; }
  const std::map<std::string, std::string>& env() const { return env_; }
  const std::string& runtime_dir() const { return env_.at("XDG_RUNTIME_DIR"); }
  const std::string& dir() const { return home_.path(); }
  Display* display() const { return display_; }

 private:
  TempDir home_;
  Child xvfb_;
  Child bus_;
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
