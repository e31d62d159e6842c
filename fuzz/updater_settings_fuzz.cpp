// The updater-settings readers on any text. The text reader and the reader of the parsed value
// agree, except that only the text reader can see a repeated key.
#include <map>
#include <string>

#include "fuzz_support.hpp"
#include "shell/json.hpp"
#include "shell/updater_settings.hpp"

namespace {

std::string describe(const shell::UpdaterConfig& c) {
  std::string out = c.pubkey;
  out += c.dangerous_insecure_transport_protocol ? "1" : "0";
  out += c.dangerous_accept_invalid_certs ? "1" : "0";
  out += c.dangerous_accept_invalid_hostnames ? "1" : "0";
  for (const shell::Url& u : c.endpoints) out += "\n" + u.href();
  if (c.windows) {
    out += "\nwindows " + std::to_string(static_cast<int>(c.windows->install_mode));
    for (const std::string& a : c.windows->installer_args) out += "\n" + a;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::as_text(data, size);
  auto from_text = shell::read_updater_settings_text(text);
  if (!from_text) FUZZ_CHECK(!from_text.message().empty());

  const shell::Json value = shell::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    FUZZ_CHECK(!from_text.ok());
    return 0;
  }
  const std::map<std::string, shell::Json> plugins = {{"updater", value}};
  auto from_value = shell::read_updater_settings(plugins);
  if (from_text) {
    FUZZ_CHECK(from_value.ok());
    FUZZ_CHECK(describe(*from_text) == describe(*from_value));
  } else if (from_text.message().find("duplicate field") == std::string::npos) {
    FUZZ_CHECK(!from_value.ok());
    FUZZ_CHECK(from_value.message() == from_text.message());
  }
  return 0;
}
