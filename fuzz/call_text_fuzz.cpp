// The page call's own JSON reader against the JSON library's reader. Properties: a call read is a
// text the library reads, to the same command and argument value; a text refused as not JSON is
// one the library refuses; a call refused for its shape is JSON the library reads. Texts with a
// NUL are refused before reading.
#include <string>

#include "fuzz_support.hpp"
#include "shell/json.hpp"
#include "shell/page_channel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  const shell::Json library = shell::Json::parse(text, nullptr, false);
  auto call = shell::parse_page_call(text);
  if (call) {
    FUZZ_CHECK(!library.is_discarded());
    FUZZ_CHECK(library.is_array() && library.size() == 3);
    FUZZ_CHECK(library[1] == call->command);
    FUZZ_CHECK(library[2] == call->args);
    FUZZ_CHECK(library[2].type() == call->args.type());
    return 0;
  }
  const std::string& why = call.message();
  if (why == "invalid page call: the text holds a NUL byte") {
    // The library reads a NUL as the end of the text: refused here, not compared.
    FUZZ_CHECK(text.find('\0') != std::string_view::npos);
  } else if (why == "invalid page call: not JSON") {
    FUZZ_CHECK(library.is_discarded());
  } else if (why != "invalid page call: nested too deeply") {
    FUZZ_CHECK(!library.is_discarded());
  }
  return 0;
}
