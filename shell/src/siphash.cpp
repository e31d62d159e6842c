/*
 * Computes SipHash with 128-bit output over a byte string, keyed by the two 64-bit halves k0 and
 * k1. Both public functions instantiate one template, whose parameters are the rounds per 8-byte
 * block (C) and the finalization rounds (D): 1 and 3, or 2 and 4. After the blocks are absorbed,
 * the state is finalized twice, once for each half of the result.
 */
#include "shell/siphash.hpp"

namespace shell {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  std::uint64_t sum() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads n bytes (at most 8) as a little-endian number; the bytes above n are zero.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x |= std::uint64_t{p[i]} << (8 * i);
  return x;
}

template <int C, int D>
Hash128 siphash_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  s.v1 ^= 0xee;  // 128-bit output
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(p + i, 8));
  // The last block holds the 0 to 7 leftover bytes, with the length's low byte in the top byte.
  // For 11 bytes, one full block is compressed, then the last 3 bytes ORed with 11 << 56; empty
  // input compresses only 0.
  compress(load_le(p + whole, n - whole) | (std::uint64_t{n & 0xff} << 56));

  s.v2 ^= 0xee;
  for (int i = 0; i < D; ++i) s.round();
  Hash128 out;
  out.h1 = s.sum();
  s.v1 ^= 0xdd;
  for (int i = 0; i < D; ++i) s.round();
  out.h2 = s.sum();
  return out;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash_128<1, 3>(k0, k1, data);
}

Hash128 siphash24_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash_128<2, 4>(k0, k1, data);
}

}  // namespace shell
