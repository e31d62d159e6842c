// Tarvok's embedded pages: the one start page "/index.html".
#pragma once

#include "shell/asset_table.hpp"

namespace tarvok {

// The table over constant data; cheap to build, it owns nothing.
shell::AssetTable make_asset_table();

}  // namespace tarvok
