// The URL parser and the origin rule of remote pages. Properties: a parsed URL's serialisation
// parses to the same URL and serialises to itself; a remote page may call the app's commands
// exactly when its origin is https://app.tarvok.com with the default port.
#include "config/access_tables.hpp"
#include "config/hosts.hpp"
#include "fuzz_support.hpp"
#include "shell/access.hpp"
#include "shell/url.hpp"

namespace {

const shell::ResolvedAccess& table() {
  static const shell::AccessTables* const tables =
      new shell::AccessTables(tarvok::build_access_tables());
  return tables->resolved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = shell::parse_url(fuzzsupport::as_text(data, size));
  if (!url) {
    FUZZ_CHECK(!url.message().empty());
    return 0;
  }
  const std::string href = url->href();
  auto again = shell::parse_url(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *url);
  FUZZ_CHECK(again->href() == href);

  const bool expected =
      url->scheme == "https" && url->host == tarvok::kWebAppHost && !url->port.has_value();
  FUZZ_CHECK(expected == (url->origin() == tarvok::kWebAppOrigin));
  for (const char* key : {"inject_input", "plugin:window|show"}) {
    const shell::CallerPage page{false, *url};
    const bool admitted = shell::check_access(table(), key, "main", "main", page).ok();
    FUZZ_CHECK(admitted == expected);
  }
  return 0;
}
