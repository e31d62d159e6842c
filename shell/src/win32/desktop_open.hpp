// Handing an address to the desktop's registered handler (the default browser, mail program or
// phone application).
#pragma once

#include <string>

#include "shell/result.hpp"

namespace shell::win32 {

// Only http, https, mailto and tel addresses: the shell would run a program or open a file for
// anything else. The address goes as one string; no command line is built.
Result<void> open_with_desktop(const std::string& url);

}  // namespace shell::win32
