/*
 * Gives the running program its own command line, executable path and working directory as UTF-8,
 * and starts another program without waiting for it. Wide strings from Windows pass through utf8,
 * and arguments for a new process go through wide and command_line before CreateProcessW.
 */
#include <windows.h>

#include <shellapi.h>

#include "command_line.hpp"
#include "own_process.hpp"

namespace shell {
namespace {

// A length of -1 makes the converted text include the terminating NUL, which is then dropped; an
// explicit length has none.
std::string utf8(const wchar_t* text, int length = -1) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the terminating NUL
  return out;
}

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

std::vector<std::string> own_arguments() {
  int count = 0;
  // Splits the command line by the system's own quoting rules; the array is freed with LocalFree.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(argv[i]));
  LocalFree(argv);
  return args;
}

std::string own_executable() {
  // Room for the longest extended-length path; n is the copied length, without the NUL.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return utf8(path.data(), static_cast<int>(n));
}

std::string current_directory() {
  // The first call returns the size needed including the NUL; the second returns the length
  // without it.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  return utf8(dir.data(), static_cast<int>(n));
}

Result<void> start_detached(const std::string& executable, const std::vector<std::string>& argv) {
  std::vector<std::wstring> args;
  for (const std::string& arg : argv) args.push_back(wide(arg));
  std::wstring line = command_line(args);
  std::wstring exe = wide(executable);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return make_error("cannot start " + executable + ": error " + std::to_string(GetLastError()));
  }
  // Handles closed at once: the started program is not waited for.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace shell
