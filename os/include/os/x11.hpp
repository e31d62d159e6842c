// The X11 backend: XRandR monitors and XTest input, presented in Win32 terms.
#pragma once

#include <memory>

#include "os/os.hpp"

namespace os {

// A backend on the named display (nullptr: $DISPLAY). Without a reachable display it reports
// no monitors, zero metrics, and inserts nothing.
std::unique_ptr<Backend> make_x11_backend(const char* display_name);

}  // namespace os
