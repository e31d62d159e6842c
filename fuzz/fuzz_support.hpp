// Shared by the fuzz harnesses: the input as text, and a check that stops the run on a broken
// property with the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzzsupport {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// libFuzzer saves the input that reached abort() as a crash artifact.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(condition)                          \
  do {                                                 \
    if (!(condition)) fuzzsupport::broken(#condition); \
  } while (false)

}  // namespace fuzzsupport
