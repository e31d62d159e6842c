// A downloaded artifact held until it is installed: a private file that no other process of the
// user can open by name and that is gone once closed, also when the program ends abnormally.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "shell/result.hpp"

namespace shell {

class StagedArtifact {
 public:
  static Result<StagedArtifact> create();

  StagedArtifact(StagedArtifact&& other) noexcept;
  StagedArtifact& operator=(StagedArtifact&& other) noexcept;
  StagedArtifact(const StagedArtifact&) = delete;
  StagedArtifact& operator=(const StagedArtifact&) = delete;
  ~StagedArtifact();

  Result<void> append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const { return size_; }
  // Hands the whole content to sink in pieces, from the start.
  Result<void> read(const std::function<Result<void>(std::span<const std::uint8_t>)>& sink) const;

 private:
  // A descriptor on POSIX, a HANDLE on Windows; -1 for none on both.
  explicit StagedArtifact(std::intptr_t file) : fd_(file) {}
  std::intptr_t fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace shell
