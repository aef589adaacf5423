// A small expected-style result: a value or an error, never both.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelo {

// Carries an error into a Result; a Result built from it always takes the error branch, even when
// T and E are the same type.
template <typename E>
struct Unexpected {
  E error;
};

// The argument is decayed, so a string literal gives Unexpected<const char*>, which the Result
// then turns into E through E(...).
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit, so a function returning Result may return a plain T; variant index 0 holds the value
  // and index 1 the error.
  Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <typename G>
  Result(Unexpected<G> e)  // NOLINT
      : storage_(std::in_place_index<1>, E(std::move(e.error))) {}

  [[nodiscard]] bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // Calling value() on an error trips the assert in debug builds; with asserts off, std::get
  // throws std::bad_variant_access.
  [[nodiscard]] T& value() & {
    assert(has_value());
    return std::get<0>(storage_);
  }
  [[nodiscard]] const T& value() const& {
    assert(has_value());
    return std::get<0>(storage_);
  }
  [[nodiscard]] T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(storage_));
  }
  [[nodiscard]] E& error() & {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  [[nodiscard]] const E& error() const& {
    assert(!has_value());
    return std::get<1>(storage_);
  }
  [[nodiscard]] E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(storage_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> storage_;
};

// Result of an operation that yields nothing on success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Default construction means success; error_ is still built, so E must be default-constructible.
  Result() = default;
  template <typename G>
  Result(Unexpected<G> e) : error_(E(std::move(e.error))), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] E& error() & {
    assert(failed_);
    return error_;
  }
  [[nodiscard]] const E& error() const& {
    assert(failed_);
    return error_;
  }
  [[nodiscard]] E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace kelo
