// SipHash with 128-bit output, as used by the perfect-hash maps of the asset table.
#pragma once

#include <cstdint>
#include <string_view>

namespace shell {

struct Hash128 {
  std::uint64_t h1 = 0;  // the first eight output bytes, little-endian
  std::uint64_t h2 = 0;  // the last eight
};

// SipHash-1-3, keyed with (k0, k1).
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);
// SipHash-2-4; the published reference vectors are for this variant.
Hash128 siphash24_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace shell
