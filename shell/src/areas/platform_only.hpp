// Commands that only another platform can carry out: they answer an error, never a silent success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::areas {

enum class Platform { Linux, Windows };

#ifdef _WIN32
inline constexpr Platform kThisPlatform = Platform::Windows;
#else
inline constexpr Platform kThisPlatform = Platform::Linux;
#endif

// "<key> is not supported on this platform" when the key has no meaning on platform.
std::optional<std::string> unsupported_on(std::string_view key, Platform platform = kThisPlatform);

}  // namespace shell::areas
