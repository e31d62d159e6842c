// The size of the X screen that Wine runs on, as scripts/wine-test started it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace wine_test {

// TARVOK_WINE_SCREEN is "<width>x<height>"; nothing when the tests run outside the script.
inline std::optional<std::pair<int, int>> xvfb_screen_size() {
  const char* text = std::getenv("TARVOK_WINE_SCREEN");
  int width = 0;
  int height = 0;
  if (text == nullptr || std::sscanf(text, "%dx%d", &width, &height) != 2) return std::nullopt;
  return std::pair{width, height};
}

}  // namespace wine_test
