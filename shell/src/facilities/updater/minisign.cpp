/*
 * Reads minisign public-key and signature files and checks downloaded bytes against them with
 * libsodium. Both files are split into lines, their Base64 lines decoded, and their fixed-size
 * fields copied out by offset. MinisignVerifier::start checks that the key ids match and begins an
 * unkeyed 64-byte generichash, update feeds it bytes, and finish verifies the Ed25519 signature
 * over that hash. finish then checks the global signature over the signature plus the trusted
 * comment. verify_minisign runs start, update and finish over one whole buffer.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The verifier keeps libsodium's hash state in its own byte storage and casts it on each call. The
// build fails if the state ever needs more than 384 bytes or 64-byte alignment.
static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 0 on first use and 1 when already initialised; only a negative value is
  // failure. It runs once per process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<Bytes> from_base64(std::string_view text, std::string_view what) {
  // Every 4 Base64 characters yield at most 3 bytes, and 3 more cover a partial group. For
  // example, 56 characters get a 45-byte buffer, which is trimmed to the 42 bytes decoded.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding stops at the first character it cannot use, so requiring end to reach the text's end
  // refuses trailing or stray characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error(std::string(what) + " is not valid Base64");
  }
  out.resize(length);
  return out;
}

// Splits text into lines; a "\r\n" ending counts as "\n", and a last line may lack its ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Trailing empty lines are dropped at the end, so extra blank lines after the last line do not
  // change the line count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const Bytes& from, std::size_t offset) {
  // No bounds check is made here; callers first confirm the decoded size (42, 74 or 64 bytes), so
  // offset plus N stays inside.
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // For example, the stored bytes 34 12 00 00 00 00 00 00 print as "0000000000001234" and then as
  // "1234"; all zeros print as "0".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Stored little-endian; printed as a number, without leading zeros, as the signing tool does.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return make_error(
        "the public key is not a minisign public-key file (a comment line, then the key line)");
  }
  auto raw = from_base64(lines[1], "the public key line");
  if (!raw) return raw.error();
  // 42 bytes are 2 algorithm bytes, an 8-byte key id at offset 2 and a 32-byte key at offset 10.
  if (raw->size() != 42) return make_error("the public key line does not hold a minisign key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return make_error("the public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  copy_to(key.key_id, *raw, 2);
  copy_to(key.key, *raw, 10);
  return key;
}

// The setting holds the whole key file in Base64; it is decoded and then parsed as the file's
// text.
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64) {
  auto text = from_base64(base64, "the public key setting");
  if (!text) return text.error();
  return read_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return make_error(
        "the signature is not a minisign signature file (untrusted comment, signature, trusted "
        "comment, global signature)");
  }
  auto raw = from_base64(lines[1], "the signature line");
  if (!raw) return raw.error();
  // 74 bytes are 2 algorithm bytes, an 8-byte key id at offset 2 and a 64-byte signature at offset
  // 10.
  if (raw->size() != 74) return make_error("the signature line does not hold a minisign signature");
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    // The legacy form signs the file itself, which needs the whole file at once and is no
    // longer what minisign writes.
    return make_error("the signature is of the legacy unhashed form; sign with a prehashed one");
  }
  // "ED" is the prehashed form: the signature covers the file's hash, which can be computed chunk
  // by chunk as the download arrives.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') {
    return make_error("the signature uses an unknown algorithm");
  }
  auto global = from_base64(lines[3], "the global signature line");
  if (!global) return global.error();
  if (global->size() != 64) {
    return make_error("the global signature line does not hold a signature");
  }
  MinisignSignature sig;
  copy_to(sig.key_id, *raw, 2);
  copy_to(sig.signature, *raw, 10);
  // The text after the prefix is kept exactly as written, because the global signature covers it
  // byte for byte.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(sig.global_signature, *global, 0);
  return sig;
}

Result<MinisignVerifier> MinisignVerifier::start(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature) {
  if (!sodium_ready()) return make_error("the cryptography library could not start");
  if (key.key_id != signature.key_id) {
    return make_error("the signature was made with key " + minisign_key_id_text(signature.key_id) +
                      ", not with the update key " + minisign_key_id_text(key.key_id));
  }
  MinisignVerifier v;
  v.key_ = key;
  v.signature_ = signature;
  // The hash is unkeyed and produces the 64-byte maximum length that the prehashed signature
  // covers.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(v.state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
  return v;
}

void MinisignVerifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            bytes.data(), bytes.size());
}

Result<void> MinisignVerifier::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), hash.data(),
                           hash.size());
  if (crypto_sign_verify_detached(signature_.signature.data(), hash.data(), hash.size(),
                                  key_.key.data()) != 0) {
    return make_error("the downloaded update does not match its signature");
  }
  // The global signature covers the 64-byte signature followed by the trusted comment, which binds
  // that comment to this signature.
  Bytes global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                  key_.key.data()) != 0) {
    return make_error("the signature's trusted comment does not match its global signature");
  }
  return {};
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file) {
  auto verifier = MinisignVerifier::start(key, signature);
  if (!verifier) return verifier.error();
  verifier->update(file);
  return verifier->finish();
}

}  // namespace shell
