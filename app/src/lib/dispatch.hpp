// The handler of the page's calls of the program's own six commands.
#pragma once

#include "shell/invoke.hpp"

namespace tarvok {

// True when the call names one of the six commands; it is then answered exactly once (the two
// screen-publish commands from a worker thread). False leaves the call untouched.
bool dispatch_command(shell::Invoke& call);

}  // namespace tarvok
