// Arguments joined into one Windows command line, each quoted so that CommandLineToArgvW (and
// the C runtime) read it back unchanged.
#pragma once

#include <string>
#include <vector>

namespace shell {

std::wstring command_line(const std::vector<std::wstring>& args);

}  // namespace shell
