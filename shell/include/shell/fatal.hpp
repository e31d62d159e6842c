// Ending the process on a failure it cannot go on from: one line on standard error, then the exit
// status that the program chose for such failures.
#pragma once

#include <string_view>

namespace shell {

// The status of fatal(); 1 until the program chooses another.
void set_failure_status(int status);
int failure_status();

[[noreturn]] void fatal(std::string_view line);

}  // namespace shell
