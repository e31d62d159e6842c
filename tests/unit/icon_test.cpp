#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/icon.hpp"

namespace {

// The constant pixels and the bundle's 32 x 32 PNG come from one drawing (scripts/make-icons);
// decoding the PNG with ImageMagick must give the same bytes.
TEST(WindowIcon, MatchesTheBundlePng) {
  const shell::Image icon = tarvok::default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  FILE* pipe = popen("convert " TARVOK_SOURCE_DIR "/app/icons/32x32.png -depth 8 rgba:-", "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) decoded.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(decoded.size(), 4096u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), icon.rgba.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

}  // namespace
