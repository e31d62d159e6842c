// The update's installer run: written to a private folder, started in the configured mode with a
// command line that reaches it whole (installer_recorder stands in for the installer and for
// msiexec), and nothing left behind when it cannot be run.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer_run.hpp"
#include "updater/staged_artifact.hpp"

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

std::string read_file(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::wstring program_dir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

std::vector<std::wstring> entries(const std::wstring& dir) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return out;
}

void remove_tree(const std::wstring& dir) {
  for (const auto& name : entries(dir)) {
    const std::wstring path = dir + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      remove_tree(path);
    } else {
      DeleteFileW(path.c_str());
    }
  }
  RemoveDirectoryW(dir.c_str());
}

shell::StagedArtifact staged(const std::string& bytes) {
  auto artifact = shell::StagedArtifact::create();
  EXPECT_TRUE(artifact) << artifact.message();
  auto appended =
      artifact->append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(appended) << appended.message();
  return std::move(*artifact);
}

const std::string kPackageMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// A temporary root of the test's own, the recorder's log in it, removed at the end.
class InstallerRunTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    root_ = std::wstring(temp) + L"installer-run-test-" + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    install_root_ = root_ + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(install_root_.c_str(), nullptr));
    log_ = root_ + L"\\installer.log";
    SetEnvironmentVariableW(L"TARVOK_TEST_INSTALLER_LOG", log_.c_str());
    recorder_ = program_dir() + L"\\installer_recorder.exe";
  }
  void TearDown() override { remove_tree(root_); }

  shell::InstallerRunPaths paths(const std::wstring& msiexec = L"") const {
    return {utf8(msiexec), utf8(install_root_)};
  }

  // The recorder's arguments, once it has written them (bounded wait).
  std::vector<std::string> recorded_arguments() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(log_);
      if (text.ends_with("end\n")) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        lines.pop_back();
        return lines;
      }
      Sleep(20);
    }
    ADD_FAILURE() << "the installer did not run";
    return {};
  }

  std::wstring root_;
  std::wstring install_root_;
  std::wstring log_;
  std::wstring recorder_;
};

TEST(InstallerKind, ReadFromTheFirstBytes) {
  struct Case {
    std::string head;
    std::optional<shell::InstallerKind> kind;
  };
  for (const Case& c : std::vector<Case>{
           {kPackageMagic + "rest", shell::InstallerKind::Msi},
           {"MZ\x90", shell::InstallerKind::Exe},
           {"PK\x03\x04zip", std::nullopt},
           {"\xD0\xCF\x11\xE0", std::nullopt},
           {"", std::nullopt},
       }) {
    auto kind = shell::installer_kind(
        {reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size()});
    ASSERT_EQ(kind.ok(), c.kind.has_value()) << c.head;
    if (kind) {
      EXPECT_EQ(*kind, *c.kind);
    }
  }
}

TEST(InstallerCommand, EachKindAndModeWithTheExtraArgumentsLast) {
  using shell::InstallerKind;
  using shell::WindowsInstallMode;
  struct Case {
    InstallerKind kind;
    WindowsInstallMode mode;
    std::vector<std::string> argv;
  };
  const std::string msi = "C:\\T\\update.msi";
  const std::string exe = "C:\\T\\update.exe";
  const std::string msiexec = "C:\\windows\\system32\\msiexec.exe";
  for (const Case& c : std::vector<Case>{
           {InstallerKind::Msi, WindowsInstallMode::Passive, {msiexec, "/i", msi, "/passive"}},
           {InstallerKind::Msi, WindowsInstallMode::BasicUi, {msiexec, "/i", msi, "/qb"}},
           {InstallerKind::Msi, WindowsInstallMode::Quiet, {msiexec, "/i", msi, "/quiet"}},
           {InstallerKind::Exe, WindowsInstallMode::Passive, {exe, "/PASSIVE"}},
           {InstallerKind::Exe, WindowsInstallMode::BasicUi, {exe, "/BASICUI"}},
           {InstallerKind::Exe, WindowsInstallMode::Quiet, {exe, "/QUIET"}},
       }) {
    shell::WindowsUpdaterConfig config;
    config.install_mode = c.mode;
    auto expected = c.argv;
    EXPECT_EQ(
        shell::installer_command(c.kind, c.kind == InstallerKind::Msi ? msi : exe, msiexec, config),
        expected);
    config.installer_args = {"/norestart", "DIR=C:\\Program Files\\X"};
    expected.insert(expected.end(), config.installer_args.begin(), config.installer_args.end());
    EXPECT_EQ(
        shell::installer_command(c.kind, c.kind == InstallerKind::Msi ? msi : exe, msiexec, config),
        expected);
  }
}

TEST_F(InstallerRunTest, AProgramRunsFromAPrivateFolderWithItsModeAndArgumentsWhole) {
  const std::string bytes = read_file(recorder_);
  ASSERT_TRUE(bytes.starts_with("MZ"));
  shell::WindowsUpdaterConfig config;
  config.install_mode = shell::WindowsInstallMode::Quiet;
  config.installer_args = {"/LOG=C:\\a b\\log.txt", "say \"hi\"", "ends\\", "", "plain"};
  auto installer = shell::make_installer_run(config, paths());
  EXPECT_TRUE(installer->ends_program());
  auto done = installer->install(staged(bytes));
  ASSERT_TRUE(done) << done.message();

  const auto argv = recorded_arguments();
  ASSERT_EQ(argv.size(), 7u);
  const auto folders = entries(install_root_);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].starts_with(L"keel-installer-")) << utf8(folders[0]);
  const std::wstring folder = install_root_ + L"\\" + folders[0];
  EXPECT_EQ(argv[0], utf8(folder + L"\\update.exe"));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"/QUIET", "/LOG=C:\\a b\\log.txt", "say \"hi\"", "ends\\", "",
                                      "plain"}));
  EXPECT_EQ(read_file(wide(argv[0])), bytes);

  // The folder admits its user and the system, nobody else.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  std::vector<std::wstring> trustees;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &sid));
    trustees.push_back(sid);
    LocalFree(sid);
  }
  LocalFree(descriptor);
  std::sort(trustees.begin(), trustees.end());
  ASSERT_EQ(trustees.size(), 2u);
  EXPECT_EQ(trustees[0], L"S-1-5-18");                                      // the system
  EXPECT_TRUE(trustees[1].starts_with(L"S-1-5-21-")) << utf8(trustees[1]);  // a user
}

TEST_F(InstallerRunTest, APackageRunsThroughMsiexecWithTheModesUiLevel) {
  const std::string bytes = kPackageMagic + std::string(5000, 'p');
  auto installer = shell::make_installer_run(shell::WindowsUpdaterConfig{}, paths(recorder_));
  auto done = installer->install(staged(bytes));
  ASSERT_TRUE(done) << done.message();
  const auto argv = recorded_arguments();
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[0], utf8(recorder_));
  EXPECT_EQ(argv[1], "/i");
  EXPECT_TRUE(argv[2].ends_with("\\update.msi")) << argv[2];
  EXPECT_EQ(argv[3], "/passive");
  EXPECT_EQ(read_file(wide(argv[2])), bytes);
}

TEST_F(InstallerRunTest, WhatCannotBeRunLeavesNothingBehind) {
  struct Case {
    std::string bytes;
    std::wstring msiexec;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"PK\x03\x04 an archive", recorder_, "neither an installer package"},
           {"MZ", recorder_, "too short to be an installer"},
           {kPackageMagic + "x", root_ + L"\\missing\\msiexec.exe", "could not be started"},
       }) {
    auto installer = shell::make_installer_run(shell::WindowsUpdaterConfig{}, paths(c.msiexec));
    auto done = installer->install(staged(c.bytes));
    ASSERT_FALSE(done) << c.expected;
    EXPECT_NE(done.message().find(c.expected), std::string::npos) << done.message();
    EXPECT_TRUE(entries(install_root_).empty()) << c.expected;
  }
  EXPECT_EQ(GetFileAttributesW(log_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(StagedArtifact, KeepsWhatWasAppendedInOrder) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  auto artifact = shell::StagedArtifact::create();
  ASSERT_TRUE(artifact) << artifact.message();
  for (std::size_t at = 0; at < bytes.size(); at += 100'000) {
    const std::size_t n = std::min<std::size_t>(100'000, bytes.size() - at);
    ASSERT_TRUE(artifact->append({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n}));
  }
  EXPECT_EQ(artifact->size(), bytes.size());
  std::string back;
  ASSERT_TRUE(artifact->read([&](std::span<const std::uint8_t> piece) -> shell::Result<void> {
    back.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }));
  EXPECT_EQ(back, bytes);
}

}  // namespace
