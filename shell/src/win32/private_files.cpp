/*
 * Provides folders only the current user and the system can open, plus UTF-8 and UTF-16 conversion
 * and error text. PrivateSecurity builds a descriptor from the user's SID taken from the process
 * token, and make_private_directory creates a randomly named folder with it, retrying on name
 * collisions.
 */
#include "private_files.hpp"

#include <bcrypt.h>
#include <sddl.h>

#include <utility>
#include <vector>

namespace shell {
namespace {

Result<std::wstring> user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return make_error("the user's identity cannot be read: " + error_text(GetLastError()));
  }
  DWORD size = 0;
  // Called without a buffer only to learn the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  // Saved before CloseHandle, which could change it.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) return make_error("the user's identity cannot be read: " + error_text(error));
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return make_error("the user's identity cannot be read: " + error_text(GetLastError()));
  }
  std::wstring out(text);
  LocalFree(text);
  return out;
}

}  // namespace

std::wstring wide_text(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed conversion returns 0 and yields an empty string.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8_text(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  return "error " + std::to_string(code);
}

Result<std::wstring> user_temp_directory() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  // n is the length without the NUL; more than MAX_PATH means the path did not fit.
  if (n == 0 || n > MAX_PATH) {
    return make_error("the temporary folder is unknown: " + error_text(GetLastError()));
  }
  std::wstring out(path, n);
  while (!out.empty() && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

Result<std::wstring> random_name(std::wstring_view prefix) {
  unsigned char bytes[16];
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Negative NTSTATUS values are failures.
  if (status < 0) return make_error("no random numbers for a file name");
  static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring out(prefix);
  // Each of the 16 bytes picks one of 36 characters: byte 40 gives index 4, the letter e.
  for (unsigned char b : bytes) out += kAlphabet[b % 36];
  return out;
}

Result<PrivateSecurity> PrivateSecurity::make() {
  auto sid = user_sid_text();
  if (!sid) return sid.error();
  // Protected: nothing of the parent folder's rights is inherited.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return make_error("a private security descriptor cannot be made: " +
                      error_text(GetLastError()));
  }
  return PrivateSecurity(descriptor);
}

PrivateSecurity::PrivateSecurity(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {
  // The attributes point at this object's descriptor; handles are not inherited.
  attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

PrivateSecurity::PrivateSecurity(PrivateSecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)) {
  attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

PrivateSecurity::~PrivateSecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

Result<std::wstring> make_private_directory(const std::wstring& parent, std::wstring_view prefix) {
  auto security = PrivateSecurity::make();
  if (!security) return security.error();
  // Up to 8 random names; only a name collision leads to another attempt.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return name.error();
    std::wstring path = parent + L"\\" + *name;
    // Never an existing folder: one made by someone else first would not be private.
    if (CreateDirectoryW(path.c_str(), security->attributes())) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return make_error("a private folder cannot be made in " + utf8_text(parent) + ": " +
                        error_text(GetLastError()));
    }
  }
  return make_error("a private folder cannot be made in " + utf8_text(parent));
}

}  // namespace shell
