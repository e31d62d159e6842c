// The handler of the page's calls of the program's own commands (src/lib/commands.hpp).
#pragma once

#include "shell/invoke.hpp"

namespace tarvok {

// True when the call names one of the program's own commands, compared byte for byte; it is then
// answered exactly once (an asynchronous command's from a worker thread). False leaves the call
// untouched.
bool dispatch_command(shell::Invoke& call);

}  // namespace tarvok
