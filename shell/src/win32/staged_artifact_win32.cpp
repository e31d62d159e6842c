// The staged artifact on Windows: a file in the user's temporary folder that only the user may
// use, opened for this process alone (no sharing) and deleted by the system once closed, also
// when the program ends abnormally.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "private_files.hpp"
#include "updater/staged_artifact.hpp"

namespace shell {
namespace {

// The fd_ field holds a Windows file handle stored as an integer, and this turns it back into one;
// -1 marks an object that holds no handle, such as a moved-from one.
HANDLE handle_of(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}

// Every message starts with the same prefix, then names the step that failed and gives the
// system's text for the error code.
Error failure(const std::string& what, DWORD error) {
  return make_error("the update could not be stored: " + what + ": " + error_text(error));
}

}  // namespace

Result<StagedArtifact> StagedArtifact::create() {
  auto dir = user_temp_directory();
  if (!dir) return make_error("the update could not be stored: " + dir.message());
  auto security = PrivateSecurity::make();
  if (!security) return make_error("the update could not be stored: " + security.message());
  // Up to 8 random names are tried. CREATE_NEW fails with ERROR_FILE_EXISTS when a name is taken,
  // and only that error leads to another try; any other error ends the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto name = random_name(L"keel-update-");
    if (!name) return make_error("the update could not be stored: " + name.message());
    const std::wstring path = *dir + L"\\" + *name + L".tmp";
    // Share mode 0 keeps every other opener out while the handle lives. FILE_FLAG_DELETE_ON_CLOSE
    // makes the system delete the file when the handle closes, so the destructor's CloseHandle
    // also removes it.
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return StagedArtifact(reinterpret_cast<std::intptr_t>(file));
    if (GetLastError() != ERROR_FILE_EXISTS)
      return failure("making a private file", GetLastError());
  }
  // Reached only after all 8 names collided, so the reported reason is the collision itself.
  return failure("making a private file", ERROR_FILE_EXISTS);
}

// The moved-from object gets -1 and size 0, so its destructor closes nothing.
StagedArtifact::StagedArtifact(StagedArtifact&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

StagedArtifact& StagedArtifact::operator=(StagedArtifact&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before taking the other's, which also deletes this object's file.
    if (fd_ != -1) CloseHandle(handle_of(fd_));
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StagedArtifact::~StagedArtifact() {
  if (fd_ != -1) CloseHandle(handle_of(fd_));
}

Result<void> StagedArtifact::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so each call writes at most 16 MiB (1 << 24). For example, 40
    // MiB takes at least three calls: 16, 16 and 8.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
    OVERLAPPED at{};
    // The offset is passed explicitly in OVERLAPPED, from size_, so the writes do not depend on
    // the file pointer.
    at.Offset = static_cast<DWORD>(size_);
    at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD put = 0;
    if (!WriteFile(handle_of(fd_), bytes.data(), want, &put, &at)) {
      return failure("writing", GetLastError());
    }
    // A write that reports zero bytes would make the loop spin forever, so it is turned into a
    // failure.
    if (put == 0) return failure("writing", ERROR_WRITE_FAULT);
    bytes = bytes.subspan(put);
    size_ += put;
  }
  return {};
}

Result<void> StagedArtifact::read(
    const std::function<Result<void>(std::span<const std::uint8_t>)>& sink) const {
  // The file is read in 1 MiB chunks from offset 0 up to size_, the bytes appended through this
  // object. The buffer is reused for every chunk, so sink must copy whatever it keeps.
  std::vector<std::uint8_t> buffer(1u << 20);
  std::uint64_t offset = 0;
  while (offset < size_) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    DWORD got = 0;
    if (!ReadFile(handle_of(fd_), buffer.data(), want, &got, &at)) {
      return failure("reading", GetLastError());
    }
    // Getting zero bytes before size_ is reached means the file holds fewer bytes than were
    // recorded.
    if (got == 0) return failure("reading", ERROR_HANDLE_EOF);
    // A failing sink stops the read, and its own error is returned unchanged.
    if (auto r = sink({buffer.data(), got}); !r) return r;
    offset += got;
  }
  return {};
}

}  // namespace shell
