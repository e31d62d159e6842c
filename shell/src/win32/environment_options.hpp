// The options of a web-view environment: our own object, so that the SDK's helper header and
// the template library it needs are not required.
#pragma once

#include <string>

#include "com_handler.hpp"

namespace shell::win32 {

// Options carrying the engine's extra command-line switches; the other options keep the
// engine's defaults.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring browser_arguments);

}  // namespace shell::win32
