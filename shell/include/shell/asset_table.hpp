// Embedded pages: a constant perfect-hash table from path to Brotli-compressed content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

struct CspHashEntry {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Hash-and-displace perfect hash map over constant data.
template <class Entry>
struct PhfMap {
  std::uint64_t key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const Entry> entries;
};

class AssetTable {
 public:
  AssetTable(PhfMap<AssetEntry> pages, std::span<const std::string_view> global_hashes,
             PhfMap<CspHashEntry> page_hashes);

  // The global content-security hashes together with the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view path) const;
  // The page's decompressed content, or nothing when the table has no such path.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  // Every (path, compressed content) pair.
  std::span<const AssetEntry> entries() const;

 private:
  PhfMap<AssetEntry> pages_;
  std::span<const std::string_view> global_hashes_;
  PhfMap<CspHashEntry> page_hashes_;
};

}  // namespace shell
