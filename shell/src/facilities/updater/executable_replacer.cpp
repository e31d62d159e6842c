// The POSIX installer: the running program's executable is replaced in one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "update_installer.hpp"

namespace shell {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

bool is_permission(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

class ExecutableReplacer final : public UpdateInstaller {
 public:
  explicit ExecutableReplacer(std::string path) : path_(std::move(path)) {}

  // Writes the artifact to a hidden temporary file in the target's own directory, so the final
  // rename stays on one filesystem. It then syncs the file, renames it over the target and syncs
  // the directory. Any failure after the temporary file exists removes that file.
  Result<void> install(const StagedArtifact& artifact) override {
    char resolved[PATH_MAX];
    if (realpath(path_.c_str(), resolved) == nullptr) {
      return make_error("the program's file " + path_ + " cannot be found: " + errno_text(errno));
    }
    // realpath follows symbolic links, so the real file is replaced rather than a link to it.
    const std::string target = resolved;
    struct stat st {};
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return make_error("the program's file " + target + " is not a regular file");
    }
    // The target is absolute after realpath, so a slash is always found. A file in the root, such
    // as "/prog", gives dir "/" and temp "/.prog.update-XXXXXX".
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
    std::string temp = dir + "/." + target.substr(slash + 1) + ".update-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');

    // mkstemp rewrites the XXXXXX in place, which is why it works on a mutable copy. An error such
    // as EACCES on a directory this user cannot write to becomes the package-manager message.
    const int fd = mkstemp(name.data());
    if (fd < 0) return refused(target, errno);
    temp = name.data();
    // Permission errors (EACCES, EPERM, EROFS) become the refused text; other errors name the
    // failed step.
    auto fail = [&](std::string what, int error) -> Result<void> {
      unlink(temp.c_str());
      if (is_permission(error)) return refused(target, error);
      return make_error("the update could not be installed: " + what + ": " + errno_text(error));
    };

    // Permission bits only: a set-id bit is not carried to a file of this user.
    if (fchmod(fd, st.st_mode & 0777) != 0) {
      const int e = errno;
      close(fd);
      return fail("setting its mode", e);
    }
    int write_error = 0;
    auto copied = artifact.read([&](std::span<const std::uint8_t> bytes) -> Result<void> {
      while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A write that returns 0 sets no errno, so EIO is recorded for it.
          write_error = n < 0 ? errno : EIO;
          return make_error("write");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
      }
      return {};
    });
    // write_error separates a failed write from a failure of the artifact's own reading; the
    // latter's error is passed on unchanged.
    if (!copied) {
      close(fd);
      if (write_error != 0) return fail("writing " + temp, write_error);
      unlink(temp.c_str());
      return copied.error();
    }
    // The new content reaches the disk before the name is switched to it.
    if (fsync(fd) != 0) {
      const int e = errno;
      close(fd);
      return fail("flushing " + temp, e);
    }
    if (close(fd) != 0) return fail("closing " + temp, errno);
    // rename replaces the target in one step; until it succeeds, the old executable stays in
    // place.
    if (rename(temp.c_str(), target.c_str()) != 0) return fail("replacing " + target, errno);
    // The rename itself reaches the disk with the directory.
    if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      // A failure to open or sync the directory is ignored, since the replacement has already been
      // made.
      fsync(dfd);
      close(dfd);
    }
    return {};
  }

 private:
  static Error refused(const std::string& target, int error) {
    return make_error("the program at " + target + " cannot be replaced by this user (" +
                      errno_text(error) +
                      "); where the system's package manager installed it, it updates it");
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<UpdateInstaller> make_executable_replacer(std::string path) {
  return std::make_unique<ExecutableReplacer>(std::move(path));
}

std::unique_ptr<UpdateInstaller> make_running_program_installer(const UpdaterConfig&) {
  // Resolved now: once replaced, the running program's link reads "<path> (deleted)".
  char resolved[PATH_MAX];
  // If the link cannot be resolved now, the link path itself is kept, and install resolves it when
  // it runs.
  if (realpath("/proc/self/exe", resolved) != nullptr) return make_executable_replacer(resolved);
  return make_executable_replacer("/proc/self/exe");
}

}  // namespace shell
