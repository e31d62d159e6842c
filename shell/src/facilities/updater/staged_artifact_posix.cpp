// The staged artifact on POSIX: a 0600 file made in a fresh 0700 directory, both unlinked at
// once, so only the open descriptor reaches it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "staged_artifact.hpp"

namespace shell {
namespace {

// The caller passes the errno it captured, because a later system call could change errno before
// the message is built.
Error failure(const std::string& what, int error) {
  return make_error("the update could not be stored: " + what + ": " + std::strerror(error));
}

// Takes the first of XDG_RUNTIME_DIR and TMPDIR that is set to an absolute path and skips relative
// values; otherwise uses /tmp.
std::string temp_root() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* dir = std::getenv(name);
    if (dir != nullptr && dir[0] == '/') return dir;
  }
  return "/tmp";
}

}  // namespace

Result<StagedArtifact> StagedArtifact::create() {
  std::string dir = temp_root() + "/keel-update-XXXXXX";
  // mkdtemp fills in the six X characters in place, which is why the string's buffer is passed.
  if (mkdtemp(dir.data()) == nullptr) return failure("making a private directory", errno);
  std::string file = dir + "/artifact-XXXXXX";
  const int fd = mkostemp(file.data(), O_CLOEXEC);
  // Saved now because unlink and rmdir below may overwrite errno.
  const int error = errno;
  if (fd >= 0) unlink(file.c_str());
  // Runs on success and on failure alike; once the file is unlinked the directory is empty, so it
  // can be removed and the descriptor alone reaches the file.
  rmdir(dir.c_str());
  if (fd < 0) return failure("making a private file", error);
  return StagedArtifact(fd);
}

StagedArtifact::StagedArtifact(StagedArtifact&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

StagedArtifact& StagedArtifact::operator=(StagedArtifact&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(static_cast<int>(fd_));
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StagedArtifact::~StagedArtifact() {
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

Result<void> StagedArtifact::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(static_cast<int>(fd_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would make the loop spin, so it is reported as EIO.
    if (n <= 0) return failure("writing", n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> StagedArtifact::read(
    const std::function<Result<void>(std::span<const std::uint8_t>)>& sink) const {
  std::vector<std::uint8_t> buffer(1u << 20);
  std::uint64_t offset = 0;
  while (offset < size_) {
    // pread takes an explicit offset and leaves the file position alone, so appends made through
    // write() still land at the end.
    const ssize_t n =
        pread(static_cast<int>(fd_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // End of file before size_ bytes have been read is reported as EIO.
    if (n <= 0) return failure("reading", n < 0 ? errno : EIO);
    // The sink's error stops the read and is returned unchanged.
    if (auto r = sink({buffer.data(), static_cast<std::size_t>(n)}); !r) return r;
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace shell
