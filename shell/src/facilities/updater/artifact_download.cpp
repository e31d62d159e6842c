/*
 * Parses the signature and starts the verifier before anything is fetched, so an unusable
 * signature or a key-id mismatch fails without a download. The GET then streams into a staged
 * file: the head callback records Content-Length and reports the start, while the chunk callback
 * bounds, stores, hashes and reports each piece. After the transfer, the length is checked for
 * completeness and finished fires. Only a passing signature check then returns the staged
 * artifact.
 */
#include "artifact_download.hpp"

namespace shell {

Result<StagedArtifact> download_verified_artifact(HttpClient& client, const HttpRequest& request,
                                                  const MinisignPublicKey& key,
                                                  std::string_view signature_text,
                                                  const DownloadEvents& events,
                                                  const std::atomic<bool>& cancel) {
  auto signature = read_minisign_signature(signature_text);
  if (!signature) return make_error("the update's signature is unusable: " + signature.message());
  auto verifier = MinisignVerifier::start(key, *signature);
  if (!verifier) return verifier.error();

  auto staged = StagedArtifact::create();
  if (!staged) return staged.error();
  StagedArtifact& body = *staged;
  std::optional<std::uint64_t> announced;
  HttpReceiver receiver;
  receiver.head = [&](const HttpHead& head) -> Result<void> {
    announced = head.content_length;
    if (events.started) events.started(announced);
    return {};
  };
  receiver.chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
    // The bound is checked before storing, so excess bytes are neither written nor hashed. For
    // example, with 1000 bytes announced and 900 stored, a 200-byte chunk fails.
    if (announced && body.size() + chunk.size() > *announced) {
      return make_error("the server sent more than the " + std::to_string(*announced) +
                        " bytes it announced");
    }
    if (auto stored = body.append(chunk); !stored) return stored;
    verifier->update(chunk);
    if (events.progress) events.progress(chunk.size());
    return {};
  };
  auto head = client.get(request, receiver, cancel);
  if (!head) return make_error("the update could not be downloaded: " + head.message());
  // A short body, such as 900 of 1000 announced bytes, is refused even though the client reported
  // success. Without a Content-Length, only the request's size cap bounds the body.
  if (announced && body.size() != *announced) {
    return make_error("the update could not be downloaded: the transfer ended after " +
                      std::to_string(body.size()) + " of the " + std::to_string(*announced) +
                      " bytes announced");
  }
  if (events.finished) events.finished();
  // A failed check returns its error instead of the staged artifact.
  if (auto checked = verifier->finish(); !checked) return checked.error();
  return std::move(*staged);
}

}  // namespace shell
