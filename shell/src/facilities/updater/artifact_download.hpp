// Downloading an update's artifact and checking its minisign signature before it is kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http_client.hpp"
#include "minisign.hpp"
#include "shell/result.hpp"
#include "staged_artifact.hpp"

namespace shell {

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;  // the whole body arrived; the signature is checked next
};

// Fetches request.url (its size cap, redirect and stall limits apply) into a staged file and
// answers it only when its signature, read from signature_text, verifies with key. The body is
// hashed as it arrives. A transfer shorter or longer than its Content-Length is refused.
Result<StagedArtifact> download_verified_artifact(HttpClient& client, const HttpRequest& request,
                                                  const MinisignPublicKey& key,
                                                  std::string_view signature_text,
                                                  const DownloadEvents& events,
                                                  const std::atomic<bool>& cancel);

}  // namespace shell
