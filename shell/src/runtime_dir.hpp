// The per-user directory for sockets, locks and other files that must not outlive the session.
#pragma once

#include <string>

#include "shell/result.hpp"

namespace shell {

// $XDG_RUNTIME_DIR when it is an absolute path to a directory of ours that no one else can write;
// otherwise /tmp/keel-<uid>, created 0700 on first use. A candidate owned by another user, reached
// through a symlink, or writable by group or others is refused.
Result<std::string> private_runtime_dir();

}  // namespace shell
