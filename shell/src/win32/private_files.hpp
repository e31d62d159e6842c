// Files and folders of the running user alone, for what the program keeps for a moment: the
// user (and the system, which runs installers) may use them; nobody else, inherited rights
// included.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// The user's temporary folder, without a trailing separator.
Result<std::wstring> user_temp_directory();

// A random name of letters and digits: prefix + 16 more characters.
Result<std::wstring> random_name(std::wstring_view prefix);

// A security descriptor that grants full access to this process's user and the system, and to
// nobody else; inherited by what is made inside a folder that carries it.
class PrivateSecurity {
 public:
  static Result<PrivateSecurity> make();
  PrivateSecurity(PrivateSecurity&& other) noexcept;
  PrivateSecurity& operator=(PrivateSecurity&&) = delete;
  PrivateSecurity(const PrivateSecurity&) = delete;
  ~PrivateSecurity();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit PrivateSecurity(PSECURITY_DESCRIPTOR descriptor);
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// A new folder under parent, named prefix + random characters, with the private descriptor.
Result<std::wstring> make_private_directory(const std::wstring& parent, std::wstring_view prefix);

std::wstring wide_text(std::string_view text);
std::string utf8_text(std::wstring_view text);
std::string error_text(DWORD code);

}  // namespace shell
