// The options of a web-view environment: our own object, so that the SDK's helper header and
// the template library it needs are not required.
#pragma once

#include <string>
#include <vector>

#include "com_handler.hpp"

namespace shell::win32 {

// Options carrying the engine's extra command-line switches and the schemes of the program's own
// pages (secure contexts with a host part, as "keel://localhost"); the other options keep the
// engine's defaults.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::wstring browser_arguments, std::vector<std::wstring> local_schemes = {});

}  // namespace shell::win32
