/*
 * Looks up embedded pages and their Content-Security-Policy hashes in perfect-hash maps, and
 * returns pages after Brotli decompression. Both lookups go through phf_find, which seeds
 * siphash13_128 with the map's key. csp_hashes merges the hashes shared by every page with the
 * page's own, and get decompresses the entry afresh on each call.
 */
#include "shell/asset_table.hpp"

#include "shell/siphash.hpp"

#if TARVOK_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace shell {
namespace {

// Hash-and-displace: the hash picks a displacement pair, which places the path in its slot.
template <class Entry>
const Entry* phf_find(const PhfMap<Entry>& map, std::string_view path) {
  // Empty maps answer nothing, which also keeps the modulo below from dividing by zero.
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const Hash128 h = siphash13_128(0, map.key, path);
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  // The top half of h1 picks the pair; the low halves of h1 and h2 mix with it into the slot.
  const auto& [d1, d2] = map.displacements[g % map.displacements.size()];
  const std::uint32_t index = d1 * f1 + d2 + f2;  // wraps in 32 bits
  const Entry& entry = map.entries[index % map.entries.size()];
  // Any path hashes to some slot, so the stored path is compared to tell a hit from a path the
  // table lacks.
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> in) {
#if TARVOK_HAVE_BROTLI
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The output starts at four times the input plus 64 bytes and doubles while the decoder asks for
  // more: 100 input bytes give 464, then 928.
  std::vector<std::uint8_t> out(in.size() * 4 + 64);
  std::size_t avail_in = in.size();
  const std::uint8_t* next_in = in.data();
  std::size_t total = 0;
  BrotliDecoderResult r;
  for (;;) {
    std::size_t avail_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // total comes from what is left of the buffer, so it counts every byte written so far across
    // all turns.
    total = out.size() - avail_out;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that is cut short or has bytes after its end is as broken as a corrupt one.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(total);
  return out;
#else
  // A build without a Brotli decoder serves no embedded pages.
  (void)in;
  return std::nullopt;
#endif
}

}  // namespace

AssetTable::AssetTable(PhfMap<AssetEntry> pages, std::span<const std::string_view> global_hashes,
                       PhfMap<CspHashEntry> page_hashes)
    : pages_(pages), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view path) const {
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  if (const CspHashEntry* own = phf_find(page_hashes_, path)) {
    out.insert(out.end(), own->hashes.begin(), own->hashes.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = phf_find(pages_, path);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->compressed);
}

std::span<const AssetEntry> AssetTable::entries() const {
  return pages_.entries;
}

}  // namespace shell
