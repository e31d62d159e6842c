// Path arithmetic in both styles, and the well-known directories by name.
#include <gtest/gtest.h>
#include <algorithm>

#include <string>
#include <vector>

#include "areas/directories.hpp"
#include "areas/path.hpp"

namespace {

using shell::areas::PathStyle;
constexpr PathStyle kPosix = PathStyle::Posix;
constexpr PathStyle kWin = PathStyle::Windows;

TEST(PathFunctions, TakeAPathApart) {
  struct Case {
    PathStyle style;
    const char* path;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
    bool absolute;
  };
  // normalize collapses repeated separators and resolves . and .., stopping at the root ("/../.."
  // gives "/") but keeping leading .. on a relative path ("a/../../b" gives "../b"), and gives "."
  // for an empty result. dirname only cuts the last part and normalizes nothing: "a/./b/../c"
  // gives "a/./b/..". extname is the text after the last dot without the dot, empty for .bashrc
  // and for a trailing dot; Posix style treats a backslash and "C:" as ordinary characters.
  const Case cases[] = {
      {kPosix, "", ".", ".", "", "", false},
      {kPosix, "/", "/", "/", "", "", true},
      {kPosix, "//a//b/", "/a/b", "/a", "b", "", true},
      {kPosix, "a/./b/../c", "a/c", "a/./b/..", "c", "", false},
      {kPosix, "/../..", "/", "/..", "..", "", true},
      {kPosix, "../../a", "../../a", "../..", "a", "", false},
      {kPosix, "a/..", ".", "a", "..", "", false},
      {kPosix, "a/../../b", "../b", "a/../..", "b", "", false},
      {kPosix, "/home/u/archive.tar.gz", "/home/u/archive.tar.gz", "/home/u", "archive.tar.gz",
       "gz", true},
      {kPosix, "/home/u/.bashrc", "/home/u/.bashrc", "/home/u", ".bashrc", "", true},
      {kPosix, "name.", "name.", ".", "name.", "", false},
      {kPosix, "/a", "/a", "/", "a", "", true},
      {kPosix, "a\\b", "a\\b", ".", "a\\b", "", false},
      {kPosix, "C:\\x", "C:\\x", ".", "C:\\x", "", false},
      {kWin, "C:\\Users\\u\\notes.txt", "C:\\Users\\u\\notes.txt", "C:\\Users\\u", "notes.txt",
       "txt", true},
      {kWin, "C:/a/../../b/", "C:\\b", "C:\\a/../..", "b", "", true},
      {kWin, "C:", "C:", "C:", "", "", false},
      {kWin, "C:a\\b", "C:a\\b", "C:a", "b", "", false},
      {kWin, "\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir", "f", "",
       true},
      {kWin, "\\\\srv\\share", "\\\\srv\\share\\", "\\\\srv\\share\\", "", "", true},
      {kWin, "\\temp\\x", "\\temp\\x", "\\temp", "x", "", true},
      {kWin, "a/b\\c", "a\\b\\c", "a/b", "c", "", false},
  };
  // In Windows style both slashes separate and normalize writes backslashes; "C:" and "C:a\\b" are
  // drive-relative and so not absolute, while "\\temp\\x" is, and a bare share root keeps a
  // trailing backslash in normalize and dirname.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::areas::normalize(c.path, c.style), c.normalized);
    EXPECT_EQ(shell::areas::dirname(c.path, c.style), c.dirname);
    EXPECT_EQ(shell::areas::basename(c.path, std::nullopt, c.style), c.basename);
    EXPECT_EQ(shell::areas::extname(c.path, c.style), c.extname);
    EXPECT_EQ(shell::areas::is_absolute(c.path, c.style), c.absolute);
  }
}

TEST(PathFunctions, BasenameCutsAGivenExtensionButNotTheWholeName) {
  // A suffix is cut only when it ends the name and is not the whole name; a suffix that does not
  // match, or an empty one, leaves the name as it is.
  EXPECT_EQ(shell::areas::basename("/a/b.txt", ".txt", kPosix), "b");
  EXPECT_EQ(shell::areas::basename("/a/.txt", ".txt", kPosix), ".txt");
  EXPECT_EQ(shell::areas::basename("/a/b.txt", ".md", kPosix), "b.txt");
  EXPECT_EQ(shell::areas::basename("/a/b.txt", "", kPosix), "b.txt");
}

TEST(PathFunctions, JoinAndResolve) {
  struct Case {
    PathStyle style;
    std::vector<std::string> parts;
    const char* joined;
    const char* resolved;  // against the working directory below
  };
  // join glues every nonempty part with the style's separator and normalizes, so an absolute part
  // in the middle stays a plain segment. resolve restarts at the last absolute part and falls back
  // to the working directory when there is none: no parts give /work/dir, and "..","z" gives
  // /work/z. A Windows drive part also restarts it, so "x","D:\\y","z" resolves to D:\\y\\z.
  const Case cases[] = {
      {kPosix, {}, ".", "/work/dir"},
      {kPosix, {"a", "", "b"}, "a/b", "/work/dir/a/b"},
      {kPosix, {"a", "/etc", "passwd"}, "a/etc/passwd", "/etc/passwd"},
      {kPosix, {"/x", "../..", "y"}, "/y", "/y"},
      {kPosix, {"..", "z"}, "../z", "/work/z"},
      {kPosix, {"/a", "/b", "c"}, "/a/b/c", "/b/c"},
      {kWin, {"C:\\a", "..\\b"}, "C:\\b", "C:\\b"},
      {kWin, {"x", "D:\\y", "z"}, "x\\D:\\y\\z", "D:\\y\\z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(shell::areas::join(c.parts, c.style), c.joined);
    const char* cwd = c.style == kPosix ? "/work/dir" : "C:\\work\\dir";
    EXPECT_EQ(shell::areas::resolve(c.parts, cwd, c.style), c.resolved);
  }
}

TEST(PathFunctions, CheckRefusesNulAndOverlongPaths) {
  EXPECT_TRUE(shell::areas::check_path("/a/b").ok());
  // The length 4 keeps the NUL inside the string, and the path is refused for it.
  EXPECT_EQ(shell::areas::check_path(std::string("/a\0b", 4)).message(),
            "a path cannot contain a NUL character");
  // kMaxPathBytes is the longest length accepted; one byte more is refused.
  EXPECT_FALSE(shell::areas::check_path(std::string(shell::areas::kMaxPathBytes + 1, 'a')).ok());
  EXPECT_TRUE(shell::areas::check_path(std::string(shell::areas::kMaxPathBytes, 'a')).ok());
}

TEST(ResolveDirectory, NamesTheSystemsAndTheApplicationsDirectories) {
  shell::areas::SystemDirectories dirs;
  dirs.home = "/home/u";
  dirs.config = "/home/u/.config/";
  dirs.data = "/home/u/.local/share";
  dirs.local_data = "/home/u/.local/share";
  dirs.cache = "/home/u/.cache";
  dirs.temp = "/tmp";
  dirs.user["download"] = "/home/u/Downloads";
  struct Case {
    const char* name;
    const char* answer;  // nullptr: an error
  };
  // Plain names give the system directory without a trailing separator, and each app name joins
  // its base with the identifier; appLog adds logs to the app's data path, where data and local
  // data are equal. An unset directory, a user directory missing from the map, another letter case
  // and any unknown name are errors.
  const Case cases[] = {
      {"home", "/home/u"},
      {"config", "/home/u/.config"},
      {"download", "/home/u/Downloads"},
      {"appConfig", "/home/u/.config/com.example.app"},
      {"appData", "/home/u/.local/share/com.example.app"},
      {"appLocalData", "/home/u/.local/share/com.example.app"},
      {"appCache", "/home/u/.cache/com.example.app"},
      {"appLog", "/home/u/.local/share/com.example.app/logs"},
      {"runtime", nullptr},  // not defined on this system
      {"video", nullptr},    // a user directory that is not set up
      {"Home", nullptr},     // names are case-sensitive
      {"../etc", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = shell::areas::resolve_directory(c.name, "com.example.app", dirs);
    if (c.answer == nullptr) {
      EXPECT_FALSE(answer.ok());
    } else {
      ASSERT_TRUE(answer.ok()) << answer.message();
      // Joined in the platform's own style: Windows writes its separator.
      std::string got = *answer;
      // On Windows the answer holds backslashes, so they become slashes before the comparison.
      std::replace(got.begin(), got.end(), '\\', '/');
      EXPECT_EQ(got, c.answer);
    }
  }
  EXPECT_EQ(shell::areas::resolve_directory("video", "x", dirs).message(),
            "the video directory is not defined on this system");
  EXPECT_EQ(shell::areas::resolve_directory("nope", "x", dirs)
                .message()
                .rfind("unknown directory `nope`, expected one of home, config, ", 0),
            0u);
}

}  // namespace
