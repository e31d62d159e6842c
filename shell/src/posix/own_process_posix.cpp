/*
 * Reads how this process was started, and starts a new one, on Linux. Arguments and the executable
 * path come from /proc/self, and the working directory from getcwd. A new process is started with
 * posix_spawn and the current environment.
 */
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "own_process.hpp"

extern char** environ;

namespace shell {

std::vector<std::string> own_arguments() {
  // cmdline holds each argument followed by a NUL, so "app\0-v\0" gives {"app", "-v"}. The final
  // NUL leaves start equal to the size, so no empty entry follows. An unreadable file gives an
  // empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string own_executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating NUL, so the length n is used. On failure the link's own path is
  // returned instead.
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  // An update may have replaced the file: start what is at the path now.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string current_directory() {
  std::string cwd;
  // getcwd with a null buffer and size 0 allocates the path itself (a glibc extension), and it is
  // freed here.
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    std::free(dir);
  }
  return cwd;
}

Result<void> start_detached(const std::string& executable, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  // An empty argv still gives the child an argv[0]: the executable path.
  if (args.empty()) args.push_back(executable);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number rather than setting errno. The child's pid is not kept.
  int rc = posix_spawn(&pid, executable.c_str(), nullptr, nullptr, raw.data(), environ);
  if (rc != 0) return make_error("cannot start " + executable + ": " + std::strerror(rc));
  return {};
}

}  // namespace shell
