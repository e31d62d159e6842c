// The permission catalogue and the resolved access table of Tarvok.
#pragma once

#include "shell/access.hpp"

namespace tarvok {

// Builds the permission manifests (the program's own, "core" and every source of the catalogue)
// and the table that grants the capability "default". A constant that fails to parse is reported
// on stderr and aborts: it cannot happen with the built-in data.
shell::AccessTables build_access_tables();

}  // namespace tarvok
