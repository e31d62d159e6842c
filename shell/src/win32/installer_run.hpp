// The update installed on Windows: the verified installer is written to a private folder and
// started in the configured install mode, and the program ends so that it can be replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/updater_settings.hpp"
#include "updater/update_installer.hpp"

namespace shell {

enum class InstallerKind { Msi, Exe };

// What an installer is, from its first bytes: an installer package or a program.
Result<InstallerKind> installer_kind(std::span<const std::uint8_t> head);

// The command (argv[0] first) that runs the installer file in the configured mode: a package
// through msiexec with the matching UI level, a program with the switch of its mode; the
// configured extra arguments last.
std::vector<std::string> installer_command(InstallerKind kind, const std::string& file,
                                           const std::string& msiexec,
                                           const WindowsUpdaterConfig& config);

struct InstallerRunPaths {
  std::string msiexec;    // empty: msiexec.exe of the system folder
  std::string temp_root;  // empty: the user's temporary folder
};

std::unique_ptr<UpdateInstaller> make_installer_run(WindowsUpdaterConfig config,
                                                    InstallerRunPaths paths = {});

}  // namespace shell
