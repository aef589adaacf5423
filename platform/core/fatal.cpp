/*
 * Builds the exception thrown for a programming fault, ends the process when such a fault escapes
 * a callback, and turns type info into readable names.
 */
#include "platform/core/fatal.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kelo::shell {

void fatal(std::string_view message, std::source_location where) {
  std::string text(message);
  text += " (at ";
  text += where.file_name();
  text += ":";
  text += std::to_string(where.line());
  text += ")";
  throw ProgrammingError(text);
}

void die_with_diagnostic(std::string_view what) noexcept {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // _Exit skips atexit handlers and may not flush streams, hence the explicit flush of stderr
  // first.
  std::_Exit(101);
}

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   &std::free);
  // Falls back to the mangled name when demangling fails; the unique_ptr frees the buffer.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace kelo::shell
