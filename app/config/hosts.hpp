// The maker's hosts, as the built-in configuration names them.
#pragma once

#include <string_view>

namespace tarvok {

inline constexpr std::string_view kWebAppHost = "app.tarvok.com";
inline constexpr std::string_view kWebAppOrigin = "https://app.tarvok.com";
inline constexpr std::string_view kUpdateHost = "updates.tarvok.com";

}  // namespace tarvok
