#include "config/icon.hpp"

#include <cstdint>

// kIconPixels, drawn by scripts/make-icons with the bundle icons.
#include "icon_pixels.inc"

namespace tarvok {

shell::Image default_window_icon() {
  return shell::Image{kIconPixels, 32, 32};
}

}  // namespace tarvok
