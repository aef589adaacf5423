// KELO_TRY: forwards a failed Result to the caller.
//
//   auto parsed = KELO_TRY(parse(text));   // the value, or return its error
//   KELO_TRY(write(file));                 // a Result<void, E>
//
// On failure the enclosing function returns `kelo::unexpected(error)`, so its
// own Result must have an error type constructible from the one forwarded.
// On success the expression yields the value, moved out (nothing for void).
// It is a GNU statement expression (GCC and Clang); __extension__ keeps
// -Wpedantic quiet about it.
#pragma once

#include <utility>

#include "platform/base/result.h"

namespace kelo::detail {

template <typename T, typename E>
T take_value(Result<T, E>&& result) {
  return std::move(result).value();
}

template <typename E>
void take_value(Result<void, E>&&) {}

}  // namespace kelo::detail

#define KELO_TRY_CONCAT_(a, b) a##b
#define KELO_TRY_NAME_(n) KELO_TRY_CONCAT_(kelo_try_result_, n)
#define KELO_TRY_(name, ...)                                       \
  __extension__({                                                  \
    auto&& name = (__VA_ARGS__);                                   \
    if (!name) return ::kelo::unexpected(std::move(name).error()); \
    ::kelo::detail::take_value(std::move(name));                   \
  })
#define KELO_TRY(...) KELO_TRY_(KELO_TRY_NAME_(__COUNTER__), __VA_ARGS__)
