/*
 * Opens http, https, mailto and tel addresses through ShellExecuteExW. The scheme is checked
 * first, then control characters are refused, and the UTF-8 address is converted to UTF-16 and
 * passed as the file to open.
 */
#include "desktop_open.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>

namespace shell::win32 {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call measures the needed length and the second fills the buffer.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool desktop_scheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The scheme is compared case-insensitively. http and https must be followed by "://", so
  // "http:foo" is refused.
  if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0;
  return scheme == "mailto" || scheme == "tel";
}

}  // namespace

Result<void> open_with_desktop(const std::string& url) {
  if (!desktop_scheme(url)) return make_error("not an address the desktop opens: " + url);
  // Control characters could end the address early in a handler's command line.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return make_error("not an address the desktop opens: it holds control characters");
  }
  const std::wstring target = widen(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC waits until the launch is done, and FLAG_NO_UI suppresses error dialogs, so a failure
  // comes back through GetLastError.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    return make_error("failed to open " + url + " (error " + std::to_string(GetLastError()) + ")");
  }
  return {};
}

}  // namespace shell::win32
