/*
 * Checks how minisign signatures and public keys made by the real minisign command are read and
 * verified. SetUp signs a 100007-byte file with one of two throwaway keys. check() runs the three
 * steps in order (read the public key, read the signature, verify the bytes) and returns the first
 * failure, so each refusal case can look for a piece of that step's message. Further cases verify
 * in pieces with MinisignVerifier, accept CRLF line endings, and compare the file form of a public
 * key with its Base64 setting form.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "config/updater_key.hpp"
#include "support/temp_dir.hpp"
#include "unit/updater/signing_key.hpp"

namespace {

using testsupport::SigningKey;

// Copies the characters of s into a byte vector for the verify calls.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Replaces line `index` (from 0) of a file's text.
std::string with_line(const std::string& text, int index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits on '\n'. A last line without a newline is still kept, and a final newline adds no empty
  // line.
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    // When no newline remains, nl - pos wraps to a huge count, so substr takes the rest of the
    // text.
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  // at() throws if index is past the last line.
  lines.at(static_cast<std::size_t>(index)) = line;
  std::string out;
  // Every line gets '\n' back, so a text without a final newline comes out with one.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    key_ = testsupport::make_signing_key(dir_.path(), "update");
    other_ = testsupport::make_signing_key(dir_.path(), "other");
    ASSERT_FALSE(key_.public_text.empty()) << "minisign -G failed";
    file_ = dir_ / "artifact";
    testsupport::write_file(file_, content_);
  }

  shell::Result<void> check(const std::string& signature_text, const std::string& content) {
    auto key = shell::read_minisign_public_key(key_.public_text);
    if (!key) return key.error();
    auto sig = shell::read_minisign_signature(signature_text);
    if (!sig) return sig.error();
    return shell::verify_minisign(*key, *sig, bytes_of(content));
  }

  testsupport::TempDir dir_{"keel-minisign"};
  SigningKey key_;
  SigningKey other_;
  std::string file_;
  // 100000 'x' characters plus "the end" make 100007 bytes.
  std::string content_ = std::string(100000, 'x') + "the end";
};

TEST_F(Minisign, AcceptsWhatTheMinisignCommandSigns) {
  const std::string sig = key_.sign(file_, "timestamp:1 file:artifact");
  ASSERT_FALSE(sig.empty());
  auto ok = check(sig, content_);
  EXPECT_TRUE(ok.ok()) << ok.message();

  // Streamed in pieces, as a download arrives.
  auto key = shell::read_minisign_public_key(key_.public_text);
  auto parsed = shell::read_minisign_signature(sig);
  ASSERT_TRUE(key.ok() && parsed.ok());
  EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:artifact");
  auto v = shell::MinisignVerifier::start(*key, *parsed);
  ASSERT_TRUE(v.ok()) << v.message();
  const auto all = bytes_of(content_);
  // 4093 does not divide 100007. The loop feeds 24 full pieces (98232 bytes) and then a last piece
  // of 1775 bytes.
  for (std::size_t i = 0; i < all.size(); i += 4093) {
    v->update(std::span(all).subspan(i, std::min<std::size_t>(4093, all.size() - i)));
  }
  EXPECT_TRUE(v->finish().ok());

  // Windows line endings in the file's text change nothing.
  std::string crlf;
  // Each '\n' becomes "\r\n" and every other character is kept.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(check(crlf, content_).ok());
}

TEST_F(Minisign, RefusesEveryAlteration) {
  const std::string sig = key_.sign(file_);
  const std::string by_other = other_.sign(file_);
  // The true argument adds -l to the minisign command, which makes a signature in the legacy form.
  const std::string legacy = key_.sign(file_, "tc", true);
  ASSERT_FALSE(sig.empty() || by_other.empty() || legacy.empty());
  std::string tampered = content_;
  tampered[5000] ^= 1;
  // The text after the first newline, cut at the next one, is the signature's second line, which
  // holds its Base64.
  std::string sig_line = sig.substr(sig.find('\n') + 1);
  sig_line = sig_line.substr(0, sig_line.find('\n'));
  std::string flipped_sig_line = sig_line;
  // The ternary guarantees that character 20 changes. The line stays valid Base64, so the failure
  // comes at verification.
  flipped_sig_line[20] = flipped_sig_line[20] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string signature;
    std::string content;
    std::string error_part;
  };
  const Case cases[] = {
      {"tampered byte", sig, tampered, "does not match its signature"},
      {"longer file", sig, content_ + "!", "does not match its signature"},
      {"another key", by_other, content_, "made with key"},
      {"altered trusted comment", with_line(sig, 2, "trusted comment: tc2"), content_,
       "trusted comment"},
      {"altered signature", with_line(sig, 1, flipped_sig_line), content_, "does not match"},
      {"garbled Base64", with_line(sig, 1, "RUQ*" + sig_line.substr(4)), content_, "Base64"},
      {"truncated file", sig.substr(0, sig.size() / 2), content_, "not a minisign signature"},
      {"truncated line", with_line(sig, 1, sig_line.substr(0, 41)), content_, "Base64"},
      {"short line", with_line(sig, 1, sig_line.substr(0, 96)), content_, "does not hold"},
      {"legacy form", legacy, content_, "legacy"},
      {"empty", "", content_, "not a minisign signature"},
  };
  for (const Case& c : cases) {
    // Each case fails at the first of the three steps in check() that it breaks.
    auto r = check(c.signature, c.content);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.message().find(c.error_part), std::string::npos) << c.name << ": " << r.message();
  }
}

TEST_F(Minisign, ReadsPublicKeysInFileAndSettingForm) {
  auto file = shell::read_minisign_public_key(key_.public_text);
  // The setting form is the Base64 of the whole public-key file text.
  auto setting = shell::read_minisign_public_key_base64(base64(key_.public_text));
  ASSERT_TRUE(file.ok() && setting.ok());
  EXPECT_EQ(file->key, setting->key);
  // The id that minisign prints in the comment line.
  const std::string comment = key_.public_text.substr(0, key_.public_text.find('\n'));
  EXPECT_EQ(comment,
            "untrusted comment: minisign public key " + shell::minisign_key_id_text(file->key_id));
  // Printed as a number: a leading zero digit is not shown.
  EXPECT_EQ(shell::minisign_key_id_text({0x65, 0xC9, 0x3B, 0xD4, 0xA9, 0xFB, 0xF0, 0x0C}),
            "CF0FBA9D43BC965");

  // The program's own key is well formed.
  auto builtin = shell::read_minisign_public_key_base64(tarvok::kUpdaterPublicKey);
  ASSERT_TRUE(builtin.ok()) << builtin.message();
  EXPECT_EQ(shell::minisign_key_id_text(builtin->key_id), "E73A087A9192687E");

  // Each bad input must be refused: an empty text, one that is not Base64, a single line, a line
  // too short to hold a key, and an extra line before the key file.
  for (const std::string& bad :
       {std::string(), std::string("not base64!"), base64("just one line\n"),
        base64("untrusted comment: x\nAAAA\n"), base64("comment\n" + key_.public_text)}) {
    EXPECT_FALSE(shell::read_minisign_public_key_base64(bad).ok()) << bad;
  }
}

}  // namespace
