// The update manifest reader on any text. A manifest admitted for https only is admitted the
// same when plain http is allowed too, and its artifact is fetched over https.
#include "fuzz_support.hpp"
#include "updater/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  auto strict = shell::read_update_manifest(text, "linux-x86_64", false);
  auto relaxed = shell::read_update_manifest(text, "linux-x86_64", true);
  if (!strict) FUZZ_CHECK(!strict.message().empty());
  if (!relaxed) FUZZ_CHECK(!relaxed.message().empty());
  if (strict) {
    FUZZ_CHECK(strict->url.scheme == "https");
    FUZZ_CHECK(relaxed.ok());
    FUZZ_CHECK(relaxed->url == strict->url && relaxed->signature == strict->signature);
  }
  return 0;
}
