/*
 * Turns a staged update into a running installer on Windows and hands over to it.
 * InstallerRun::install makes a private folder, streams the update's bytes into InstallerFile,
 * which holds back the first bytes until installer_kind can tell package from program and only
 * then creates update.msi or update.exe. finish flushes and closes the file, installer_command
 * builds the argument list, and start_installer launches it, asking for elevation through the
 * shell when the plain launch is refused. The file is kept only once the start succeeded; on any
 * earlier failure InstallerFile's destructor deletes it and its folder.
 */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "command_line.hpp"
#include "installer_run.hpp"
#include "private_files.hpp"

namespace shell {
namespace {

// The system's answer to creating a process whose manifest asks for administrator rights (the
// MinGW headers lack its name).
constexpr DWORD kElevationRequired = 740;

// Checked only after the package header failed to match, and needs just two bytes.
constexpr std::array<std::uint8_t, 2> kProgramMagic{'M', 'Z'};
// The compound-file header that installer packages are stored in.
constexpr std::array<std::uint8_t, 8> kPackageMagic{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::string system_msiexec() {
  wchar_t dir[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  // A failed or too long answer falls back to the usual system folder path rather than failing the
  // update.
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32\\msiexec.exe";
  return utf8_text(std::wstring_view(dir, n)) + "\\msiexec.exe";
}

// Starts the installer as a process of its own. One whose manifest asks for administrator rights
// cannot be created so: the shell starts it, after asking the user.
Result<void> start_installer(const std::vector<std::string>& argv) {
  std::vector<std::wstring> args;
  for (const std::string& arg : argv) args.push_back(wide_text(arg));
  std::wstring line = command_line(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The application name is given, so no search path is used; line is passed mutable because
  // CreateProcessW may write into it.
  if (CreateProcessW(args.front().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    // Both handles are closed at once: the installer is not waited for and outlives this program.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }
  const DWORD error = GetLastError();
  if (error != kElevationRequired) {
    return make_error("the installer could not be started: " + argv.front() + ": " +
                      error_text(error));
  }
  // ShellExecuteExW takes the file apart from its parameters, so argv[0] is left out here.
  const std::wstring parameters = command_line({args.begin() + 1, args.end()});
  // Only a successful CoInitializeEx, including an S_FALSE one from a thread already initialized,
  // is balanced by CoUninitialize below.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The launch completes before the call returns, which matters because the program ends right
  // after install succeeds.
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = args.front().c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExW(&info);
  // Read before CoUninitialize, which could overwrite the thread's last error.
  const DWORD shell_error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!started) {
    return make_error("the installer needs administrator rights and was not started: " +
                      error_text(shell_error));
  }
  return {};
}

// The installer file being written; removed with its folder unless it is kept for running.
class InstallerFile {
 public:
  explicit InstallerFile(std::wstring dir) : dir_(std::move(dir)) {}
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  // Runs on every early return of install, so a failed update leaves neither file nor folder
  // behind; RemoveDirectoryW only removes the folder once it is empty.
  ~InstallerFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (keep_) return;
    if (!path_.empty()) DeleteFileW(path_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  Result<void> append(std::span<const std::uint8_t> bytes) {
    if (file_ == INVALID_HANDLE_VALUE) {
      head_.insert(head_.end(), bytes.begin(), bytes.end());
      // Fewer than 8 bytes so far: they stay in head_ and the decision waits for the next chunk,
      // even if the update is delivered one byte at a time.
      if (head_.size() < kPackageMagic.size()) return {};
      auto kind = installer_kind(head_);
      if (!kind) return kind.error();
      kind_ = *kind;
      path_ = dir_ + (kind_ == InstallerKind::Msi ? L"\\update.msi" : L"\\update.exe");
      // CREATE_NEW fails on an existing name and share mode 0 keeps anyone else from opening the
      // file while it is written.
      file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ == INVALID_HANDLE_VALUE) return failure("making", GetLastError());
      // head_ is not needed once the file exists; moving it out lets it be freed when this call
      // returns.
      std::vector<std::uint8_t> head = std::move(head_);
      return write(head);
    }
    return write(bytes);
  }

  Result<std::string> finish() {
    if (file_ == INVALID_HANDLE_VALUE) {
      // No file means fewer than 8 bytes arrived: a short update beginning with the program mark
      // still passes installer_kind and is reported as too short.
      auto kind = installer_kind(head_);
      return make_error(kind ? "the update is too short to be an installer" : kind.message());
    }
    const bool flushed = FlushFileBuffers(file_);
    // Taken before CloseHandle, which could change it.
    const DWORD error = GetLastError();
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    if (!flushed) return failure("flushing", error);
    return utf8_text(path_);
  }

  InstallerKind kind() const { return kind_; }
  void keep() { keep_ = true; }

 private:
  Result<void> write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      // Chunks of at most 16 MiB keep the count inside a DWORD: a 40 MiB span goes out as 16, 16
      // and 8 MiB.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
      DWORD put = 0;
      if (!WriteFile(file_, bytes.data(), want, &put, nullptr)) {
        return failure("writing", GetLastError());
      }
      // A write that succeeds with zero bytes would loop forever, so it is treated as a fault.
      if (put == 0) return failure("writing", ERROR_WRITE_FAULT);
      bytes = bytes.subspan(put);
    }
    return {};
  }

  Error failure(const std::string& what, DWORD error) const {
    return make_error("the installer could not be written: " + what + " " + utf8_text(path_) +
                      ": " + error_text(error));
  }

  std::wstring dir_;
  std::wstring path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::vector<std::uint8_t> head_;
  InstallerKind kind_ = InstallerKind::Exe;
  bool keep_ = false;
};

class InstallerRun final : public UpdateInstaller {
 public:
  InstallerRun(WindowsUpdaterConfig config, InstallerRunPaths paths)
      : config_(std::move(config)), paths_(std::move(paths)) {
    // Resolved once here, so every install uses the same msiexec path.
    if (paths_.msiexec.empty()) paths_.msiexec = system_msiexec();
  }

  Result<void> install(const StagedArtifact& artifact) override {
    std::wstring root;
    if (paths_.temp_root.empty()) {
      auto temp = user_temp_directory();
      if (!temp) return temp.error();
      root = std::move(*temp);
    } else {
      root = wide_text(paths_.temp_root);
    }
    // The installer is written only into a fresh folder that the user and the system alone can
    // open.
    auto dir = make_private_directory(root, L"keel-installer-");
    if (!dir) return make_error("the installer could not be written: " + dir.message());
    InstallerFile file(std::move(*dir));
    // Each chunk of the staged update goes through append; an error from append or from the read
    // ends install before any file is run.
    if (auto copied = artifact.read([&](auto bytes) { return file.append(bytes); }); !copied) {
      return copied.error();
    }
    auto path = file.finish();
    if (!path) return path.error();
    const auto argv = installer_command(file.kind(), *path, paths_.msiexec, config_);
    // If the start fails, file is not kept and its destructor removes the installer again.
    if (auto started = start_installer(argv); !started) return started.error();
    // The installer reads it after this program has ended.
    file.keep();
    return {};
  }

  // The caller is told to end the program so the installer can replace its files.
  bool ends_program() const override { return true; }

 private:
  WindowsUpdaterConfig config_;
  InstallerRunPaths paths_;
};

}  // namespace

Result<InstallerKind> installer_kind(std::span<const std::uint8_t> head) {
  // The package header is tried first; anything matching neither header, or shorter than two
  // bytes, is an error.
  if (head.size() >= kPackageMagic.size() &&
      std::equal(kPackageMagic.begin(), kPackageMagic.end(), head.begin())) {
    return InstallerKind::Msi;
  }
  if (head.size() >= kProgramMagic.size() &&
      std::equal(kProgramMagic.begin(), kProgramMagic.end(), head.begin())) {
    return InstallerKind::Exe;
  }
  return make_error(
      "the update is neither an installer package (.msi) nor an installer program (.exe)");
}

std::vector<std::string> installer_command(InstallerKind kind, const std::string& file,
                                           const std::string& msiexec,
                                           const WindowsUpdaterConfig& config) {
  std::vector<std::string> argv;
  if (kind == InstallerKind::Msi) {
    // Msi with Quiet and extra arguments {"-x"} gives {msiexec, "/i", file, "/quiet", "-x"}.
    argv = {msiexec, "/i", file};
    switch (config.install_mode) {
      case WindowsInstallMode::Passive:
        argv.push_back("/passive");
        break;
      case WindowsInstallMode::BasicUi:
        argv.push_back("/qb");
        break;
      case WindowsInstallMode::Quiet:
        argv.push_back("/quiet");
        break;
    }
  } else {
    // Exe with BasicUi gives {file, "/BASICUI"} followed by the extra arguments.
    argv = {file};
    switch (config.install_mode) {
      case WindowsInstallMode::Passive:
        argv.push_back("/PASSIVE");
        break;
      case WindowsInstallMode::BasicUi:
        argv.push_back("/BASICUI");
        break;
      case WindowsInstallMode::Quiet:
        argv.push_back("/QUIET");
        break;
    }
  }
  argv.insert(argv.end(), config.installer_args.begin(), config.installer_args.end());
  return argv;
}

std::unique_ptr<UpdateInstaller> make_installer_run(WindowsUpdaterConfig config,
                                                    InstallerRunPaths paths) {
  return std::make_unique<InstallerRun>(std::move(config), std::move(paths));
}

std::unique_ptr<UpdateInstaller> make_running_program_installer(const UpdaterConfig& config) {
  // Without a Windows section in the configuration, the default Windows settings apply.
  return make_installer_run(config.windows.value_or(WindowsUpdaterConfig{}));
}

}  // namespace shell
