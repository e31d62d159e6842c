#include "src/lib/dispatch.hpp"

#include <utility>

#include "shell/task_runtime.hpp"
#include "src/lib/commands.hpp"

namespace tarvok {

bool dispatch_command(shell::Invoke& call) {
  for (const Command& command : own_commands()) {
    if (call.command != command.name) continue;
    switch (command.mode) {
      case CommandMode::Synchronous:
        command.run(call);
        break;
      case CommandMode::Asynchronous:
        shell::spawn_task([call = std::move(call), run = command.run]() mutable { run(call); });
        break;
    }
    return true;
  }
  return false;
}

}  // namespace tarvok
