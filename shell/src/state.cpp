/*
 * Keeps one shared value per type under a mutex; find answers nullptr for a type that was never
 * put.
 */
#include "shell/state.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

void StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // A second put for the same type prints the type's name and aborts the process.
  if (!values_.emplace(type, std::move(value)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", type.name());
    std::abort();
  }
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace shell
