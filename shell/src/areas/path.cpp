/*
 * Does path arithmetic on plain strings in Posix or Windows style. Each public function first
 * splits the path into a root (root_of) and the text after it, then works on the separator-free
 * components of that text. normalize is the shared last step of join and resolve, and resolve
 * relies on is_absolute to know where to stop walking back through its parts.
 */
#include "areas/path.hpp"

namespace shell::areas {
namespace {

// In Posix style only '/' separates; in Windows style '\\' does as well.
bool is_sep(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

char sep_of(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The root of a path as written, and its length in the path.
struct Root {
  std::string text;  // in the style's separator
  std::size_t length = 0;
  bool absolute = false;
};

Root root_text_of(std::string_view path, PathStyle style);

// The root, with the separators that follow it.
Root root_of(std::string_view path, PathStyle style) {
  Root root = root_text_of(path, style);
  // Only a root that ends in a separator swallows the run of separators after it: in Posix "//a"
  // gets root "/" with length 2 and body "a", while a drive-relative "C:" keeps length 2.
  if (!root.text.empty() && is_sep(root.text.back(), style)) {
    while (root.length < path.size() && is_sep(path[root.length], style)) ++root.length;
  }
  return root;
}

Root root_text_of(std::string_view path, PathStyle style) {
  Root root;
  if (style == PathStyle::Posix) {
    if (!path.empty() && path[0] == '/') root = {"/", 1, true};
    return root;
  }
  if (path.size() >= 2 && is_sep(path[0], style) && is_sep(path[1], style)) {
    // \\server\share\ : both names are part of the root.
    std::size_t i = 2;
    const std::size_t server = i;
    while (i < path.size() && !is_sep(path[i], style)) ++i;
    const std::string_view server_name = path.substr(server, i - server);
    while (i < path.size() && is_sep(path[i], style)) ++i;
    const std::size_t share = i;
    while (i < path.size() && !is_sep(path[i], style)) ++i;
    const std::string_view share_name = path.substr(share, i - share);
    if (!server_name.empty() && !share_name.empty()) {
      root.text = "\\\\" + std::string(server_name) + "\\" + std::string(share_name) + "\\";
      root.length = i;
      root.absolute = true;
      return root;
    }
    // If the server or share name is missing, only a single separator is the root; root_of then
    // skips the other leading separators.
    return {"\\", 1, true};
  }
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    if (path.size() >= 3 && is_sep(path[2], style)) {
      // The drive letter keeps its case, and the root always ends in '\\' even when '/' was
      // written: "c:/x" gives root "c:\".
      return {std::string(path.substr(0, 2)) + "\\", 3, true};
    }
    // "C:x" is drive-relative: its root is "C:" but not absolute, and because it does not end in a
    // separator nothing more is skipped.
    return {std::string(path.substr(0, 2)), 2, false};
  }
  if (!path.empty() && is_sep(path[0], style)) return {"\\", 1, true};
  return root;
}

std::vector<std::string_view> components(std::string_view rest, PathStyle style) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i], style)) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !is_sep(rest[i], style)) ++i;
    // Runs of separators yield no empty components, so "a//b" gives "a" and "b".
    if (i > start) out.push_back(rest.substr(start, i - start));
  }
  return out;
}

// The path without its root and without trailing separators.
std::string_view body(std::string_view path, const Root& root, PathStyle style) {
  std::string_view rest = path.substr(root.length);
  while (!rest.empty() && is_sep(rest.back(), style)) rest.remove_suffix(1);
  return rest;
}

}  // namespace

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return make_error("a path cannot contain a NUL character");
  }
  if (path.size() > kMaxPathBytes) {
    return make_error("a path is limited to " + std::to_string(kMaxPathBytes) + " bytes");
  }
  return {};
}

std::string normalize(std::string_view path, PathStyle style) {
  const Root root = root_of(path, style);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path.substr(root.length), style)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels the last kept name but never an earlier kept "..", so "a/../.." becomes
      // "..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (root.text.empty()) {
        kept.push_back(part);  // above a relative start: stays
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = root.text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += sep_of(style);
    out += kept[i];
  }
  // A bare root keeps its own text; only a completely empty result becomes ".".
  if (out.empty()) out = ".";
  return out;
}

std::string join(const std::vector<std::string>& parts, PathStyle style) {
  std::string joined;
  for (const std::string& part : parts) {
    // Empty parts are skipped, so they add no separator.
    if (part.empty()) continue;
    if (!joined.empty()) joined += sep_of(style);
    joined += part;
  }
  return normalize(joined, style);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd, PathStyle style) {
  std::string joined;
  bool absolute = false;
  // Walks from the last part and stops after the first absolute one: ["/a", "b", "/c", "d"] gives
  // "/c/d", and "/a" and "b" are never read.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    joined = joined.empty() ? *it : *it + sep_of(style) + joined;
    absolute = is_absolute(*it, style);
  }
  // When no part is absolute, cwd goes in front: ["x"] with cwd "/w" gives "/w/x".
  if (!absolute)
    joined = joined.empty() ? std::string(cwd) : std::string(cwd) + sep_of(style) + joined;
  return normalize(joined, style);
}

std::string basename(std::string_view path, std::optional<std::string_view> ext, PathStyle style) {
  const Root root = root_of(path, style);
  const std::string_view rest = body(path, root, style);
  std::size_t start = rest.size();
  while (start > 0 && !is_sep(rest[start - 1], style)) --start;
  std::string name(rest.substr(start));
  // The extension is cut only when the name is strictly longer: "a.txt" with ".txt" gives "a",
  // while ".txt" stays ".txt".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

std::string dirname(std::string_view path, PathStyle style) {
  const Root root = root_of(path, style);
  std::string_view rest = body(path, root, style);
  std::size_t end = rest.size();
  while (end > 0 && !is_sep(rest[end - 1], style)) --end;
  // With no separator in the body, the parent is the root, or "." when there is none: "a" gives
  // ".", and "/a" gives "/".
  if (end == 0) return root.text.empty() ? "." : root.text;
  while (end > 0 && is_sep(rest[end - 1], style)) --end;
  if (end == 0) return root.text;  // only separators left before the name
  return root.text + std::string(rest.substr(0, end));
}

std::string extname(std::string_view path, PathStyle style) {
  const std::string name = basename(path, std::nullopt, style);
  const std::size_t dot = name.rfind('.');
  // rfind takes the last dot, which is why "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

bool is_absolute(std::string_view path, PathStyle style) {
  return root_of(path, style).absolute;
}

}  // namespace shell::areas
