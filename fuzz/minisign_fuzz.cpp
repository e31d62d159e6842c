// The minisign key and signature readers on any text, and a check of a parsed signature against
// a parsed key: refused or accepted, never a crash. A signature made over one file never passes
// for a file with one more byte.
#include <string>

#include "fuzz_support.hpp"
#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  auto key = shell::read_minisign_public_key(text);
  auto key64 = shell::read_minisign_public_key_base64(text);
  auto signature = shell::read_minisign_signature(text);
  for (const auto* failed : {&key, &key64}) {
    if (!*failed) FUZZ_CHECK(!failed->message().empty());
  }
  if (!signature) FUZZ_CHECK(!signature.message().empty());
  if (key) {
    const std::size_t digits = shell::minisign_key_id_text(key->key_id).size();
    FUZZ_CHECK(digits >= 1 && digits <= 16);
  }

  // The input may hold a key, then a blank line, then a signature; the rest is the file.
  const std::size_t cut = text.find("\n\n");
  if (cut == std::string_view::npos) return 0;
  auto k = shell::read_minisign_public_key(text.substr(0, cut + 1));
  auto s = shell::read_minisign_signature(text.substr(cut + 2));
  if (!k || !s) return 0;
  const std::string file = "hello\n";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  const bool good = shell::verify_minisign(*k, *s, bytes).ok();
  const std::string longer = file + "x";
  const auto more = std::span(reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size());
  FUZZ_CHECK(!(good && shell::verify_minisign(*k, *s, more).ok()));
  return 0;
}
