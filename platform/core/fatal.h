// Programming errors: a missing state object, a poisoned lock, a constant that
// does not parse. They stop the operation that meets them with a diagnostic.
// On a task of the async runtime that unwinds the task alone; anywhere else
// the process ends.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kelo::shell {

class ProgrammingError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws ProgrammingError carrying `message` and the place of the call.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Writes the diagnostic of an uncaught programming error and ends the process
// with exit status 101. Used by every C callback trampoline, which must not throw.
[[noreturn]] void die_with_diagnostic(std::string_view what) noexcept;

// Runs `fn`, turning a programming error into the process-ending diagnostic.
template <typename Fn>
void run_guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    die_with_diagnostic(e.what());
  } catch (...) {
    die_with_diagnostic("unknown error");
  }
}

// The full name of a type, demangled ("kelo::app::DesktopState").
std::string demangled_type_name(const std::type_info& type);

template <typename T>
std::string type_name() {
  return demangled_type_name(typeid(T));
}

}  // namespace kelo::shell
