// The application's registry of managed state: one object per type, owned by
// the registry until the application is destroyed. Any thread may look objects up.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <typeindex>
#include <unordered_map>

#include "platform/core/fatal.h"

namespace kelo::shell {

class StateRegistry {
 public:
  // Registers `object` under its type. A second object of the same type is a
  // programming error.
  template <typename T>
  void register_state(std::unique_ptr<T> object) {
    std::shared_ptr<void> stored(std::move(object));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (entries_.emplace(std::type_index(typeid(T)), std::move(stored)).second) return;
    }
    fatal("state for type " + type_name<T>() + " is already registered");
  }

  // The object of type T, or nullptr. The lock is held only for the lookup.
  template <typename T>
  [[nodiscard]] T* find_state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The object of type T; its absence is a programming error naming the type.
  template <typename T>
  [[nodiscard]] T& require_state(std::source_location where = std::source_location::current()) const {
    if (T* found = find_state<T>()) return *found;
    fatal(missing_state_message(type_name<T>()), where);
  }

  // Destroys every object; for the application's destruction.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> entries;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries.swap(entries_);
    }
  }

  static std::string missing_state_message(const std::string& type) {
    return "state not managed for type " + type + ": it was looked up before it was registered";
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace kelo::shell
