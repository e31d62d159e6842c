// The screen-publish commands. This platform shares the screen through the web view, so there is
// nothing native to start; stopping forgets the shared rectangle.
#pragma once

#include <string>

#include "shell/result.hpp"
#include "src/screen/screen_state.hpp"

namespace tarvok {

inline constexpr std::string_view kNativePublishUnsupported =
    "Native screen publish is macOS-only (Windows uses WebView screen share).";

void stop_screen_publish(ScreenState& state);
shell::Result<void> start_screen_publish(std::string url, std::string token, ScreenState& state);

}  // namespace tarvok
