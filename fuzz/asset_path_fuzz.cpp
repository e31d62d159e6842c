// The asset table's path lookup: a page is found exactly for the paths the table holds, and
// what is found decompresses.
#include <algorithm>

#include "config/assets.hpp"
#include "fuzz_support.hpp"
#include "shell/asset_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::AssetTable table = tarvok::make_asset_table();
  const std::string_view path = fuzzsupport::as_text(data, size);
  const auto entries = table.entries();
  const bool held = std::any_of(entries.begin(), entries.end(),
                                [&](const shell::AssetEntry& e) { return e.path == path; });
  const auto page = table.get(path);
  FUZZ_CHECK(page.has_value() == held);
  if (page) FUZZ_CHECK(!page->empty());
  const auto hashes = table.csp_hashes(path);
  FUZZ_CHECK(hashes.size() < 1024);
  return 0;
}
