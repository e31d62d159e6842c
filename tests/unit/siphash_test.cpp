/*
 * Checks the 128-bit SipHash-2-4 and SipHash-1-3 functions against fixed tables of expected
 * output. Each row holds the two 64-bit words h1 and h2. The first two tables use key bytes 00..0f
 * and a message of bytes 00..n-1, where n is the row index. So the 2-4 table covers lengths 0..15
 * and the 1-3 table lengths 0..63, crossing several eight-byte blocks and every tail length. A
 * last table runs the 1-3 variant with the asset table's key over path strings.
 */
#include "shell/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One 128-bit result as two words, compared field by field with the h1 and h2 that the hash
// functions return.
struct Pair {
  std::uint64_t h1, h2;
};

// Computed by tests/unit/js/siphash_vectors.js, an independent BigInt implementation whose
// SipHash-2-4 output equals the reference vectors published with the algorithm (the first one
// is a3 81 7f 04 ba 25 a8 e6 6d f6 72 14 c7 55 02 93). Key 00..0f, message 00..(n-1).
constexpr Pair kSip24[] = {
    {0xe6a825ba047f81a3ull, 0x930255c71472f66dull}, {0x44af996bd8c187daull, 0x45fc229b11597634ull},
    {0xc75da4a48d227781ull, 0xe4ff0af6de8ba3fcull}, {0x4ea967520cb6709cull, 0x51ed8529b0b6335full},
    {0xaf8f9c2dc16481f8ull, 0x7955cd7b7c6e0f7dull}, {0x886f778059876813ull, 0x27960e69077a5254ull},
    {0x1386208b33caee14ull, 0x5ea1d78f30a05e48ull}, {0x53c1dbd8beebf1a1ull, 0x3982f01fa64ab8c0ull},
    {0x61f55862baa9623bull, 0xb49714f364e2830full}, {0xabbad90a06994426ull, 0xed716dbb028b7fc4ull},
    {0x56691478c30d1100ull, 0xbafbd0f3d34754c9ull}, {0x77666b3868c55101ull, 0x18dce5816fdcb4a2ull},
    {0x58f35e9066b226d6ull, 0x25c13285f64d6382ull}, {0x108bc0e947e26998ull, 0xf752b9c44f9329d0ull},
    {0x9cded766aceffc31ull, 0x024949e45f48c77eull}, {0x11a8b03399e99354ull, 0xd9c3cf970fec087eull},
};

// SipHash-1-3 results for the same key and messages, indexed by message length as in kSip24.
constexpr Pair kSip13[] = {
    {0xbea58827b2bc7ee7ull, 0x013030dd6adb62fdull}, {0xa8edd36004376ffcull, 0x63f02f2bcc73055eull},
    {0x9b836905097f7875ull, 0x95ea6a8c54c95b85ull}, {0x9ff7dc1efaccc56bull, 0x43d7eb1277182348ull},
    {0x5a282bac714e780cull, 0x252cbf8fe7928e9full}, {0x0c625b3489db28f3ull, 0x3e849526a4295279ull},
    {0x10e743f7293dd0dcull, 0xf8a68539e8b05109ull}, {0xc3e0aaf223b98410ull, 0x77ab4808c82e2fa6ull},
    {0xb4dae3d5e1fe12aaull, 0x99c7f935ab164f72ull}, {0x9439f32c04b8dd81ull, 0x427c1394000e72f4ull},
    {0x898e495d1d54aa4full, 0xb42fb287c3a40ebaull}, {0xdb914455f39a3b72ull, 0x4e0c6efc3d63d6b1ull},
    {0xa819489e85923fe5ull, 0x658cea9f739506dcull}, {0x1d80eac9c758f8b2ull, 0x4478656d5903d653ull},
    {0x7222c9db6862e787ull, 0x78e3645f66cab026ull}, {0x6c52bdb205557ec1ull, 0x09017e1eeccd2129ull},
    {0xeb8e511557d9a8d0ull, 0x93179e3df8b013b5ull}, {0x8d66bb3ff9264123ull, 0xecf7bdfee8125197ull},
    {0x4d708fb73df042efull, 0x2b09b7169f443c02ull}, {0x61f10ac23862f7abull, 0xe9bc26554d4b31b2ull},
    {0x0bcf90bb112f2c3cull, 0xb7e9912e9bca35e3ull}, {0x922aa0220f687a2aull, 0xefe0ec0fd24951f4ull},
    {0x3ed41d2330d1a8c9ull, 0x7937f8576945e642ull}, {0xb9ea5c40847b121dull, 0x59c5e69b5a77d89full},
    {0xca92fdbc37f84b9eull, 0x4ad0841a06d209ceull}, {0xafb4735d961a0339ull, 0xd2b173f9184d275aull},
    {0x4e7ed609120a4d7full, 0x64adcfe138756fd0ull}, {0x38cedcfb40e21ee6ull, 0x93dd2749d24c9f96ull},
    {0x8cdd0f7bb3a23b4cull, 0x1494b289c1955efaull}, {0xddec6f06cad46fe0ull, 0x866f89d85a8a0654ull},
    {0x80659c13344ca85cull, 0x0607729049f28aa8ull}, {0x8b853c5b1c96ea42ull, 0x1090a7df50e5c317ull},
    {0xb25778e6de446c40ull, 0xd317740cf3603194ull}, {0xf4fc2013ae7bf5c5ull, 0x6bc6561de768e8b4ull},
    {0xe76b675b7a73bf04ull, 0xf9bff47d0105dec3ull}, {0xea07193fc0c96351ull, 0x4f7b72305ced4410ull},
    {0xda8e7102f010a137ull, 0x40f153e49e3f4bd2ull}, {0xdad3ed1a387e87b9ull, 0x10ac23ff753ec308ull},
    {0x4cdac55e0004507cull, 0x9331725c0e44c95aull}, {0x46c6db833724b881ull, 0x6cb4bd2ad80c9dcaull},
    {0x13b4b93e54205750ull, 0x38f9eed9fa3c0bd5ull}, {0xe41124e74d595f94ull, 0xf3d8564487be35d3ull},
    {0xb27717373e3b9237ull, 0x02f6627e9dbf7011ull}, {0x46966457c8e7d43aull, 0x56de624d6c0aeb11ull},
    {0x514faf446c3991cdull, 0x0a3f80d99d8d5785ull}, {0x8f867b728e1528feull, 0x58a264daacc90339ull},
    {0xf0e58c28b810cc40ull, 0xc8eb0e8ab6c03abcull}, {0x3c9a6940f590146full, 0x3727c9ec204497d4ull},
    {0xa6841a5eb7f105d5ull, 0x0803edb28335c403ull}, {0x68b42bd7cf731549ull, 0x6f8d1c0e88a57c2bull},
    {0x3f40ab45fe9cd63eull, 0x6676a29b95add22full}, {0x7cb5201bef39e88bull, 0x6a2bc2a8b67eba83ull},
    {0xfe3122b46a180914ull, 0xcab41ccf6281e1deull}, {0xcf72b64ac2ccf32bull, 0x9b06f3f3d2b81f15ull},
    {0x5c02d682283ab9b9ull, 0x7b53f713fa568cdbull}, {0x6d20fb9436ca7cd9ull, 0x2233c350361fbdb8ull},
    {0x1ae40ba4192eec94ull, 0x8493c4306b0d94f3ull}, {0x5b049a203f60414bull, 0x10fedfa341a340e1ull},
    {0x94f01c9f30cbfb23ull, 0x6965421bab550789ull}, {0x2b8a919056b6d9e7ull, 0x0e30c8125c2f2f23ull},
    {0x7b84f3e7f73ce8adull, 0x61ce0db0544bfa36ull}, {0x8a1c57eef2c51006ull, 0xc7f1bd38e5bf0cc8ull},
    {0x155ddbfb005d1d27ull, 0x1802b47ca9ce9d5dull}, {0x6f42fe4ee300584cull, 0xad6052a70a6b9f07ull},
};

// A text input together with its two expected output words.
struct Keyed {
  const char* text;
  std::uint64_t h1, h2;
};
// Keyed with (0, 0xe207de9eb6020399), the key of the asset table.
constexpr Keyed kAssetKey[] = {
    {"", 0x10fd2c74887d5117ull, 0x5f63b105609ddb8dull},
    {"/index.html", 0x67e90f015ba0187full, 0x8e34b778be836062ull},
    {"index.html", 0x5da01c03ecbda4eeull, 0x16618f7ae176e083ull},
    {"/INDEX.HTML", 0x3780dc1e2c7aa06dull, 0x0db237a160fe63c2ull},
    {"/", 0x19e5fb77e530370bull, 0x859db222cced1251ull},
    {"/a/rather/longer/path.js", 0x9b500834adacb0c5ull, 0x0e0b722db2ef5565ull},
};

// Key bytes 00..07 and 08..0f, each read as a little-endian word.
constexpr std::uint64_t k0 = 0x0706050403020100ull;
constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ull;

// A message of n bytes valued 0, 1, ..., n-1; n = 0 gives the empty message, and n = 3 gives bytes
// 00 01 02.
std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

TEST(SipHash, TwoFourMatchesTheReferenceVectors) {
  // Row n is checked against the hash of message(n), so the table's index is the message length.
  for (std::size_t n = 0; n < std::size(kSip24); ++n) {
    const auto h = shell::siphash24_128(k0, k1, message(n));
    EXPECT_EQ(h.h1, kSip24[n].h1) << "length " << n;
    EXPECT_EQ(h.h2, kSip24[n].h2) << "length " << n;
  }
}

TEST(SipHash, OneThreeMatchesTheIndependentVectors) {
  for (std::size_t n = 0; n < std::size(kSip13); ++n) {
    const auto h = shell::siphash13_128(k0, k1, message(n));
    EXPECT_EQ(h.h1, kSip13[n].h1) << "length " << n;
    EXPECT_EQ(h.h2, kSip13[n].h2) << "length " << n;
  }
  // Includes the empty string and paths that differ only by a leading slash or letter case; each
  // has its own expected value, so no such normalization happens before hashing.
  for (const auto& c : kAssetKey) {
    // k0 is zero here and k1 is the asset table's key, as the comment above kAssetKey states.
    const auto h = shell::siphash13_128(0, 0xe207de9eb6020399ull, c.text);
    EXPECT_EQ(h.h1, c.h1) << c.text;
    EXPECT_EQ(h.h2, c.h2) << c.text;
  }
}

}  // namespace
