// The single-instance hand-over message, as a later process sends it: the reader takes any
// bytes; what it admits is written back to exactly the same bytes.
#include "facilities/handoff.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message = fuzzsupport::as_text(data, size);
  auto handoff = shell::decode_handoff(message);
  if (!handoff) return 0;
  auto again = shell::encode_handoff(*handoff);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == message);
  return 0;
}
