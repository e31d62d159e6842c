// The program's own commands in one table: the name the page calls, the handler and where it runs.
// The dispatcher and the program's own permission both read it.
#pragma once

#include <span>
#include <string_view>

#include "shell/invoke.hpp"

namespace tarvok {

enum class CommandMode {
  Synchronous,   // runs on the main thread and answers before the dispatcher returns
  Asynchronous,  // the whole call moves into a task; nothing is read before it runs
};

struct Command {
  std::string_view name;
  // Reads the arguments in order, runs the command and answers the call exactly once.
  void (*run)(shell::Invoke& call);
  CommandMode mode;
};

// In the order in which the program's own permission allows them.
std::span<const Command> own_commands();

}  // namespace tarvok
