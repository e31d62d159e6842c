// set_shared_monitor: records the rectangle that the page shares.
#pragma once

#include "src/screen/screen_state.hpp"

namespace tarvok {

// Stores the rectangle exactly as given: no check of sign, size or position.
void set_shared_monitor(double x, double y, double width, double height, ScreenState& state);

}  // namespace tarvok
