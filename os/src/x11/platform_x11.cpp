#include "os/x11.hpp"

namespace os {

// The backend on $DISPLAY, connected on first use. Never destroyed: per-thread input state may
// still release keys through it while the process exits.
Backend& platform_backend() {
  static Backend* const backend = make_x11_backend(nullptr).release();
  return *backend;
}

}  // namespace os
