#pragma once

namespace shell {
// The shell's own name, as it appears in its messages.
inline constexpr const char* kShellName = "Keel";
}  // namespace shell
