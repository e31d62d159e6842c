#pragma once

#include <cstdint>
#include <span>

namespace shell {

// An RGBA image (one byte per channel, rows from the top) whose pixels live elsewhere.
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace shell
