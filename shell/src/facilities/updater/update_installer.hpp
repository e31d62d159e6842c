// Putting a downloaded, verified update in place.
#pragma once

#include <memory>
#include <string>

#include "shell/result.hpp"
#include "shell/updater_settings.hpp"
#include "staged_artifact.hpp"

namespace shell {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Installs the verified artifact. On failure what was installed before is left as it was.
  virtual Result<void> install(const StagedArtifact& artifact) = 0;
  // Whether the program must end once install() succeeds (an installer that replaces the
  // program while it runs, as on Windows).
  virtual bool ends_program() const { return false; }
};

// Replaces the executable file at path atomically with the artifact, keeping its mode: the new
// file is written beside it, flushed to disk and renamed over it. Where the user may not write
// there, the error says that the system's package manager updates the program.
std::unique_ptr<UpdateInstaller> make_executable_replacer(std::string path);

// The installer for the running program on this system, as the settings ask (on Windows: the
// install mode and the installer's extra arguments).
std::unique_ptr<UpdateInstaller> make_running_program_installer(const UpdaterConfig& config);

}  // namespace shell
