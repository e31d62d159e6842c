#include "config/assets.hpp"

#include <array>
#include <cstdint>

// kStartPageBrotli: dist/index.html as one Brotli stream, made at build time.
#include "start_page_br.inc"

namespace tarvok {
namespace {

constexpr std::uint64_t kHashKey = 0xe207de9eb6020399ull;

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 1> kDisplacements = {{{0, 0}}};

constexpr std::array<shell::AssetEntry, 1> kPages = {{
    {"/index.html", kStartPageBrotli},
}};

}  // namespace

shell::AssetTable make_asset_table() {
  return shell::AssetTable({kHashKey, kDisplacements, kPages}, {}, {kHashKey, {}, {}});
}

}  // namespace tarvok
