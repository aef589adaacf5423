// A value behind a mutex that marks itself unusable when a holder unwinds on
// an error. Later accesses stop with a diagnostic naming their own place;
// nobody ever sees the value a failed holder may have left half-written.
#pragma once

#include <exception>
#include <mutex>
#include <source_location>
#include <utility>

#include "platform/core/fatal.h"

namespace kelo::shell {

template <typename T>
class PoisonLock {
 public:
  explicit PoisonLock(T value = T{}) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  class Guard {
   public:
    Guard(PoisonLock& owner, std::source_location where)
        : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) {
        lock_.unlock();
        fatal("lock poisoned by a failed holder", where);
      }
    }
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    PoisonLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  [[nodiscard]] Guard lock(std::source_location where = std::source_location::current()) { return Guard(*this, where); }

  [[nodiscard]] bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

}  // namespace kelo::shell
