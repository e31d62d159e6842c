/*
 * Prints a fatal line on standard error and exits with a status that starts at 1 and that any
 * thread may change.
 */
#include "shell/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

std::atomic<int> g_failure_status{1};

}  // namespace

void set_failure_status(int status) {
  g_failure_status = status;
}

int failure_status() {
  return g_failure_status;
}

void fatal(std::string_view line) {
  // The precision comes from the view's length, because a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  std::exit(g_failure_status);
}

}  // namespace shell
