// What every window enforces on its web view: where it may navigate, and which permissions its
// pages get.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "areas/navigation_policy.hpp"

namespace shell::gtk {

struct WindowPolicy {
  areas::NavigationRules rules;
  // Whether the access tables grant anything to the window's label: only then may it ask for
  // the camera, microphone or screen.
  bool granted = false;
  // The web view's stand-in camera, microphone and screen (tests only).
  bool mock_capture_devices = false;
  // Takes the https addresses the window may not show; the user's browser.
  std::function<void(const std::string& address)> open_outside;
};

// Media settings, the navigation policy and the permission handler of one new web view.
void install_window_policies(WebKitWebView* view, WindowPolicy window);

// Loads an address on the shell's own behalf: the navigation policy judges what pages ask for,
// not what the shell itself shows.
void shell_load(WebKitWebView* view, const std::string& address);

}  // namespace shell::gtk
