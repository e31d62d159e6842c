// Shared application state, registered once per type and handed to commands under "state".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

class StateRegistry {
 public:
  // Registering a second value of one type is a programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // The registered value of that type, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

 private:
  void put(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
