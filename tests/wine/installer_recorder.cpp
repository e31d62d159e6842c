// Stands in for an installer (and for msiexec): writes each argument it was given, as Windows
// splits its command line, one a line in UTF-8 to the file TARVOK_TEST_INSTALLER_LOG names,
// then a last line "end".
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TARVOK_TEST_INSTALLER_LOG", log, MAX_PATH) == 0) return 2;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 3;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    text += arg + "\n";
  }
  text += "end\n";
  LocalFree(argv);
  // Written whole under a temporary name, then renamed: the test never reads half a log.
  const std::wstring temp = std::wstring(log) + L".part";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD put = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(file);
  return MoveFileExW(temp.c_str(), log, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
