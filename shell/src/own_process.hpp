// This process as the shell sees it: how it was started, so that it can start again.
#pragma once

#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// This process's arguments, argv[0] first.
std::vector<std::string> own_arguments();
// The file it was started from, as the path names it now (an update may have replaced it).
std::string own_executable();
// The working directory, or empty when it cannot be read.
std::string current_directory();
// Starts executable with argv (argv[0] first) as a process of its own; it is not waited for.
Result<void> start_detached(const std::string& executable, const std::vector<std::string>& argv);

}  // namespace shell
