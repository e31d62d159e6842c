// Everything Tarvok hands to the shell, built from constants once at start-up.
#pragma once

#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"

namespace tarvok {

// Runs on the context thread. A constant that fails to parse is written to stderr and aborts;
// with the built-in data it cannot happen.
shell::AppContext build_app_context(shell::AssetTable assets);

}  // namespace tarvok
