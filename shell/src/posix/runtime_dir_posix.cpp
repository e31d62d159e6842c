/*
 * Finds a directory for runtime files that only this user can write. XDG_RUNTIME_DIR is used when
 * it is absolute and passes the check. Otherwise a per-user directory under /tmp is created with
 * mode 0700.
 */
#include "runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace shell {
namespace {

// Empty when the directory may be used; otherwise why not.
std::string check_private(const std::string& path) {
  // lstat does not follow links, so a symlink at the path fails the directory test.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return {};
}

}  // namespace

Result<std::string> private_runtime_dir() {
  // Trailing slashes are trimmed but a lone '/' is kept, so "/run/user/1000/" becomes
  // "/run/user/1000".
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    std::string dir = xdg;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (check_private(dir).empty()) return dir;
  }
  std::string dir = "/tmp/keel-" + std::to_string(geteuid());
  // An existing directory passes here and is judged by check_private below.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create the runtime directory " + dir + ": " + std::strerror(errno));
  }
  if (std::string why = check_private(dir); !why.empty()) {
    return make_error("refusing the runtime directory " + dir + ": " + why);
  }
  return dir;
}

}  // namespace shell
