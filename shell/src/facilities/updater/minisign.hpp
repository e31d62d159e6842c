// Minisign public keys and signatures, and checking a file against them. Only the prehashed
// form ("ED": Ed25519 over the BLAKE2b-512 hash of the file) is accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: "untrusted comment: ..." then the Base64 key line.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);
// The same file, given as the Base64 encoding of its whole text (the form settings carry).
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64);
// The text of a signature file: the untrusted comment, the signature line, the trusted comment
// and the global signature line.
Result<MinisignSignature> read_minisign_signature(std::string_view file_text);

// The key id as minisign prints it: upper-case hex, most significant digit first, no leading
// zeros (so a key may show fewer than 16 digits).
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks a file streamed through update(): its hash is computed on the way, so the file need
// not be held whole.
class MinisignVerifier {
 public:
  // Fails when the signature was made with another key than this one.
  static Result<MinisignVerifier> start(const MinisignPublicKey& key,
                                        const MinisignSignature& signature);

  void update(std::span<const std::uint8_t> bytes);
  // The file's signature, then the global signature over the signature and trusted comment.
  Result<void> finish();

 private:
  MinisignVerifier() = default;
  MinisignPublicKey key_;
  MinisignSignature signature_;
  alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state
};

// The whole check on bytes held in memory.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file);

}  // namespace shell
