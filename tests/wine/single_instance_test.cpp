// One instance per identifier: of simultaneous launches exactly one becomes the first and every
// other hands its message over to it and ends with status 0.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returns the folder of the running test program with its trailing backslash, so a sibling file
// name can be appended directly; "C:\t\a.exe" gives "C:\t\".
std::wstring here() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// One child started by start: the process and thread handles, which finish closes, and the path of
// the temporary file that receives the child's output.
struct Launch {
  PROCESS_INFORMATION process{};
  std::wstring output;
};

// Starts the child program beside this one with three arguments: the identifier, the number of
// hand-overs it should expect and its own message text. Its standard output and standard error
// both go to a fresh temporary file.
Launch start(const std::wstring& identifier, int expected, const std::wstring& text) {
  Launch launch;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  wchar_t file[MAX_PATH];
  // With a unique value of 0, GetTempFileNameW creates the empty file itself, so the name is taken
  // before the child writes to it.
  GetTempFileNameW(temp, L"si", 0, file);
  launch.output = file;
  // The handle has to be inheritable, and CreateProcessW below passes TRUE for inheritance;
  // without both, the child could not write to it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out =
      CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  std::wstring command = L"\"" + here() + L"single_instance_child.exe\" " + identifier + L" " +
                         std::to_wstring(expected) + L" " + text;
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &launch.process));
  // Only the parent's copy is closed here. The child keeps its inherited handle, and finish
  // reopens the file by name.
  CloseHandle(out);
  return launch;
}

// Waits up to two minutes for the child, stores its exit status in code and closes both handles.
// It then reads the whole output file in 4096-byte chunks, deletes the file and returns the text
// with every '\r' removed, so lines end in a plain '\n'.
std::string finish(Launch& launch, DWORD& code) {
  EXPECT_EQ(WaitForSingleObject(launch.process.hProcess, 120000), WAIT_OBJECT_0);
  // If the child is still running after a failed wait, this reports STILL_ACTIVE rather than a
  // real status, so the caller's zero check fails.
  GetExitCodeProcess(launch.process.hProcess, &code);
  CloseHandle(launch.process.hProcess);
  CloseHandle(launch.process.hThread);
  std::string text;
  if (FILE* in = _wfopen(launch.output.c_str(), L"rb")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    std::fclose(in);
  }
  DeleteFileW(launch.output.c_str());
  std::erase(text, '\r');  // the child's standard output is in text mode
  return text;
}

class SimultaneousLaunches : public testing::TestWithParam<int> {};

TEST_P(SimultaneousLaunches, LeaveOnePrimaryThatReceivesEveryHandOver) {
  const int count = GetParam();
  // The identifier includes this process's id and the launch count, so parallel runs and the two
  // parameter cases never share an instance.
  const std::wstring identifier = L"com.example.single" + std::to_wstring(GetCurrentProcessId()) +
                                  L"." + std::to_wstring(count);
  std::vector<Launch> launches;
  // Every child is started before any is awaited, so they race to become the first. Each is told
  // to expect count - 1 hand-overs and carries the text "launchN".
  for (int i = 0; i < count; ++i) {
    launches.push_back(start(identifier, count - 1, L"launch" + std::to_wstring(i)));
  }
  int primaries = 0;
  int secondaries = 0;
  std::string primary_output;
  for (auto& launch : launches) {
    // The 99 stays if the exit code cannot be read, so that case also fails the zero check.
    DWORD code = 99;
    const std::string out = finish(launch, code);
    EXPECT_EQ(code, 0u) << out;
    // rfind from position 0 can only match at the start, so this is a prefix test. Output starting
    // with neither word counts as neither, and the counts below then fail.
    if (out.rfind("primary", 0) == 0) {
      ++primaries;
      primary_output = out;
    } else if (out.rfind("secondary", 0) == 0) {
      ++secondaries;
    }
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(secondaries, count - 1);
  // Each of the others handed over exactly once.
  int handed_over = 0;
  // For count 4 the lines sought are "received launch0 in C:\work\n" through "launch3". The first
  // instance never receives its own text, so exactly three must be found.
  for (int i = 0; i < count; ++i) {
    const std::string line = "received launch" + std::to_string(i) + " in C:\\work\n";
    if (primary_output.find(line) != std::string::npos) {
      ++handed_over;
    }
  }
  EXPECT_EQ(handed_over, count - 1) << primary_output;
  size_t received = 0;
  // Counts every "received " so that a duplicated hand-over still fails; the per-launch check
  // above would count it only once. at moves one past each hit.
  for (size_t at = 0; (at = primary_output.find("received ", at)) != std::string::npos; ++at) {
    ++received;
  }
  EXPECT_EQ(received, static_cast<size_t>(count - 1)) << primary_output;
}

// Runs the test once with 2 launches and once with 4.
INSTANTIATE_TEST_SUITE_P(TwoAndFour, SimultaneousLaunches, testing::Values(2, 4));

}  // namespace
