// Start-up: the application assembled on the main thread, the built-in context built on a thread
// of its own, then the shell's event loop; and the handlers the program gives the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/asset_table.hpp"
#include "shell/builder.hpp"
#include "shell/result.hpp"

namespace tarvok {

inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 0x800000;
// The exit status of a failure to start or to go on, the shell's included (shell::fatal).
inline constexpr int kFailureStatus = 101;

// Builds the context from the asset table. It reports a failure by throwing (or by aborting the
// thread after its own report).
using ContextBuilder = std::function<shell::AppContext(shell::AssetTable)>;

// Never returns: the process ends with the event loop, or with status 101 on a start-up failure.
[[noreturn]] void run();
// run with another context builder; the product always uses build_app_context.
[[noreturn]] void run_with(const ContextBuilder& build);

// Steps 1 to 6 of run: shared state, single instance, opener, setup step, command handler. Sets
// the failure status, as build_context_on_thread does.
shell::Builder assemble_builder();

// Runs build on a thread with an 8 MiB stack and joins it at once. On failure the process ends:
// status 101 after one line on standard error; running out of memory ends it at once.
shell::AppContext build_context_on_thread(const ContextBuilder& build, shell::AssetTable assets);

shell::Result<void> setup_app(shell::AppHandle& app);
void on_tray_menu_event(shell::AppHandle& app, std::string_view id);
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace tarvok
