// The window-options reader on any JSON text: a definition or an error text, never a crash.
#include "fuzz_support.hpp"
#include "shell/json.hpp"
#include "shell/window_definition.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const shell::Json options =
      shell::Json::parse(fuzzsupport::as_text(data, size), nullptr, /*allow_exceptions=*/false);
  if (options.is_discarded()) return 0;
  auto window = shell::read_window_definition(options);
  if (!window) {
    FUZZ_CHECK(!window.message().empty());
    return 0;
  }
  // Reading is deterministic.
  auto again = shell::read_window_definition(options);
  FUZZ_CHECK(again.ok() && *again == *window);
  return 0;
}
