// Path arithmetic for the page: pure string work, no file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::areas {

// Posix: '/' separates and a leading '/' roots a path. Windows: '\\' and '/' both separate; "C:\",
// "\\server\share\" and a leading separator root a path; results use '\\'.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// Longest path and most parts a call may hand over: the answers grow with their input.
inline constexpr std::size_t kMaxPathBytes = 32768;
inline constexpr std::size_t kMaxPathParts = 256;

// Refuses a path with a NUL byte or longer than kMaxPathBytes.
Result<void> check_path(std::string_view path);

// "." and empty components dropped, ".." folded into its parent ("/.." is "/", "../a" stays), no
// trailing separator but the root's; "" and "a/.." are ".".
std::string normalize(std::string_view path, PathStyle style = kNativePathStyle);
// The parts one after another, then normalized; a part that is absolute does not restart the path.
std::string join(const std::vector<std::string>& parts, PathStyle style = kNativePathStyle);
// From the last part back until a part is absolute; cwd (absolute) in front when none is.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd,
                    PathStyle style = kNativePathStyle);
// The last component ("" for a root); a given extension (".txt") is cut off unless it is the whole
// name.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt,
                     PathStyle style = kNativePathStyle);
// Everything before the last component: "." for a bare name, the root for the root.
std::string dirname(std::string_view path, PathStyle style = kNativePathStyle);
// The extension of the last component without its dot: "gz" for "a.tar.gz", "" for "a", ".bashrc"
// and "a.".
std::string extname(std::string_view path, PathStyle style = kNativePathStyle);
bool is_absolute(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace shell::areas
