/*
 * Checks the compressed asset table, both the application's one-page table and tables built here
 * from eight pages. place() lays the paths out by hash-and-displace over SipHash-1-3 of each path,
 * so the table's lookups must land on the same slots. The ManyPages fixture searches keys until a
 * layout works, then stores each page's Brotli stream at its slot. The tests cover exact-path
 * lookup, joined CSP hash lists, and nothing returned for broken streams or empty maps.
 */
#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "shell/siphash.hpp"

namespace {

using shell::AssetEntry;
using shell::AssetTable;
using shell::CspHashEntry;
using shell::PhfMap;
using Displacement = std::pair<std::uint32_t, std::uint32_t>;

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Quality 9 with a 22-bit window. The buffer is the encoder's worst case plus slack, then shrunk
// to the size actually written. A failure is reported but does not stop the test.
std::vector<std::uint8_t> compress(std::string_view s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Places paths with hash-and-displace, as a table generator would: each bucket of paths (by g)
// gets the first displacement pair that sends all of them to free slots. Returns the slot of
// each path and the displacements, or nothing when this key does not work out.
struct Layout {
  std::vector<std::size_t> slot;
  std::vector<Displacement> displacements;
};
// From the 128-bit hash, g is the high half of h1, f1 is the low half of h1 and f2 is the low half
// of h2. Buckets are tried largest first, with the stable sort keeping ties in index order. Each
// one takes the first (d1, d2) in [0, n)² that sends all its paths to distinct free slots. The
// slot is computed as (d1·f1 + d2 + f2) mod 2^32, then mod n; for example n = 8, f1 = 3, f2 = 5
// and (1, 2) give 10 % 8 = 2.
std::optional<Layout> place(const std::vector<std::string>& paths, std::uint64_t key,
                            std::size_t buckets) {
  const std::size_t n = paths.size();
  struct H {
    std::uint32_t g, f1, f2;
  };
  std::vector<H> hashes;
  for (const auto& p : paths) {
    const auto h = shell::siphash13_128(0, key, p);
    hashes.push_back({static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                      static_cast<std::uint32_t>(h.h2)});
  }
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });

  // An empty bucket keeps {0, 0} and never uses a slot.
  Layout layout{std::vector<std::size_t>(n), std::vector<Displacement>(buckets, {0, 0})};
  std::vector<bool> used(n, false);
  for (std::size_t b : order) {
    bool placed = members[b].empty();
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        for (std::size_t i : members[b]) {
          const std::uint32_t index = d1 * hashes[i].f1 + d2 + hashes[i].f2;
          const std::size_t s = index % n;
          // On a clash the loop stops early and slots comes up short, and the size check on the
          // next line rejects the pair.
          if (used[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
          slots.push_back(s);
        }
        if (slots.size() != members[b].size()) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          used[slots[k]] = true;
          layout.slot[members[b][k]] = slots[k];
        }
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    // One bucket that fits nowhere fails the whole key, and the caller tries another.
    if (!placed) return std::nullopt;
  }
  return layout;
}

// Tarvok's own table: one page.
TEST(StartPage, LookupYieldsTheExactPage) {
  const AssetTable table = tarvok::make_asset_table();
  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 82u);
  EXPECT_EQ(text(*page),
            "<!doctype html><meta charset=\"utf-8\"><title>Tarvok</title>"
            "<body>Loading\xE2\x80\xA6</body>\n");
  // Every path reaches the one entry; only the exact bytes match it.
  for (const char* miss :
       {"index.html", "/INDEX.HTML", "/Index.html", "/", "", "/index.html/", "/index.htm"}) {
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
  }
  // The explicit length keeps the NUL, so this view is 12 bytes against an 11-byte path.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)).has_value());
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes("/other").empty());
}

// With window 22, n = 5, so the low six bits of the first byte are 011011, which is 0x1B: the
// window flag, then n, then ISLAST set and ISLASTEMPTY clear.
TEST(StartPage, StoredAsOneBrotliStreamWithWindow22AndOneLastMetaBlock) {
  const AssetTable table = tarvok::make_asset_table();
  const auto entries = table.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "/index.html");
  const auto stream = entries[0].compressed;
  ASSERT_GE(stream.size(), 2u);
  // Bits, least significant first: 1 then 3 bits n (window 17 + n), then ISLAST and ISLASTEMPTY.
  const std::uint8_t b = stream[0];
  EXPECT_EQ(b & 1, 1);
  EXPECT_EQ(17 + ((b >> 1) & 7), 22);
  EXPECT_EQ((b >> 4) & 1, 1) << "the first meta-block is the last one";
  EXPECT_EQ((b >> 5) & 1, 0) << "and it is not empty";
  // Libbrotlienc at this setting gives 73 bytes; decompression is what is fixed.
  EXPECT_LT(stream.size(), 82u);
}

class ManyPages : public ::testing::Test {
 protected:
  // The pages come from a std::map, so paths_ is sorted. They include an empty page and a
  // 5000-byte one.
  void SetUp() override {
    contents_ = {{"/index.html", "<!doctype html><p>home</p>"},
                 {"/app.js", "console.log('app');"},
                 {"/style.css", "body { margin: 0 }"},
                 {"/img/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                 {"/a", "a"},
                 {"/b", std::string(5000, 'b')},
                 {"/deep/nested/data.json", "{\"k\": [1, 2, 3]}"},
                 {"/empty", ""}};
    for (const auto& [path, _] : contents_) paths_.push_back(path);
    // Fewer buckets than pages, so that buckets hold several pages and displacements differ.
    for (key_ = 1; !layout_; ++key_) layout_ = place(paths_, key_ * 0x9e3779b97f4a7c15ull, 3);
    // The loop steps key_ once more after the layout succeeds. If k = 1 works, key_ ends at 2, and
    // this gives back 1·0x9e3779b97f4a7c15.
    key_ = (key_ - 1) * 0x9e3779b97f4a7c15ull;

    compressed_.resize(paths_.size());
    entries_.resize(paths_.size());
    // Pages are stored by slot, not in path order, because lookup reads the slot the displacements
    // choose.
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const std::size_t s = layout_->slot[i];
      compressed_[s] = compress(contents_[paths_[i]]);
      entries_[s] = AssetEntry{paths_[i], compressed_[s]};
    }
  }

  // Builds a new table each call over the fixture's key, displacements and entries. The CSP lists
  // default to empty.
  AssetTable table(std::span<const std::string_view> global = {},
                   PhfMap<CspHashEntry> per_page = {}) const {
    return AssetTable({key_, layout_->displacements, entries_}, global, per_page);
  }

  std::map<std::string, std::string> contents_;
  std::vector<std::string> paths_;
  std::uint64_t key_ = 0;
  std::optional<Layout> layout_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<AssetEntry> entries_;
};

TEST_F(ManyPages, EveryPathFindsItsOwnPageAndNothingElseIsFound) {
  // The generator must have needed real displacements for this to test the formula.
  EXPECT_TRUE(std::any_of(layout_->displacements.begin(), layout_->displacements.end(),
                          [](const Displacement& d) { return d.first != 0 || d.second != 0; }));
  const AssetTable t = table();
  for (const auto& [path, content] : contents_) {
    const auto got = t.get(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(text(*got), content) << path;
  }
  for (const char* miss : {"/", "index.html", "/APP.JS", "/img", "/img/logo.svg ", "/c"}) {
    EXPECT_FALSE(t.get(miss).has_value()) << miss;
  }
  ASSERT_EQ(t.entries().size(), paths_.size());
  // The same pointer shows the table reads the fixture's entries in place, so entries_ must
  // outlive any table made from them.
  EXPECT_EQ(t.entries().data(), entries_.data());
}

TEST_F(ManyPages, CspHashesJoinGlobalAndPerPageLists) {
  const std::string_view global[] = {"'sha256-global'"};
  const std::string_view app_hashes[] = {"'sha256-a1'", "'sha256-a2'"};
  const std::vector<std::string> with_hashes = {"/app.js"};
  // The per-page CSP map is its own one-bucket layout under the same key, holding only /app.js.
  const auto csp_layout = place(with_hashes, key_, 1);
  ASSERT_TRUE(csp_layout.has_value());
  const CspHashEntry csp_entries[] = {{"/app.js", app_hashes}};
  const AssetTable t = table(global, {key_, csp_layout->displacements, csp_entries});

  const std::vector<std::string_view> app = t.csp_hashes("/app.js");
  // The global hashes come first, then the page's own. A page with no entry gets only the global
  // list.
  EXPECT_EQ(app, (std::vector<std::string_view>{"'sha256-global'", "'sha256-a1'", "'sha256-a2'"}));
  EXPECT_EQ(t.csp_hashes("/index.html"), std::vector<std::string_view>{"'sha256-global'"});
}

// Each of three streams is refused: random bytes, a good stream cut short by two bytes, and a good
// stream with one byte after its end. One entry with a {0, 0} bucket puts /p in slot 0, since any
// index mod 1 is 0. A table with no buckets or entries answers nothing to every query.
TEST(AssetTable, BrokenStreamsAndEmptyMapsYieldNothing) {
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const auto good = compress("some content that compresses");
  const std::span<const std::uint8_t> truncated(good.data(), good.size() - 2);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);
  const Displacement d[] = {{0, 0}};
  for (std::span<const std::uint8_t> stream : {std::span<const std::uint8_t>(garbage), truncated,
                                               std::span<const std::uint8_t>(trailing)}) {
    const AssetEntry entries[] = {{"/p", stream}};
    const AssetTable t({1, d, entries}, {}, {});
    EXPECT_FALSE(t.get("/p").has_value());
  }
  const AssetTable empty({1, {}, {}}, {}, {});
  EXPECT_FALSE(empty.get("/p").has_value());
  EXPECT_TRUE(empty.entries().empty());
  EXPECT_TRUE(empty.csp_hashes("/p").empty());
}

}  // namespace
