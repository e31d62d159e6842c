// Tarvok's default window icon: 32 x 32 RGBA over constant pixels.
#pragma once

#include "shell/image.hpp"

namespace tarvok {

// Refers to the constant pixels in place; owns nothing.
shell::Image default_window_icon();

}  // namespace tarvok
