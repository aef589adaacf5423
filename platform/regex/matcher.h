// The matcher: runs a compiled program over an input with a budget of steps.
// Internal to the engine.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/regex/program.h"
#include "platform/regex/regexp.h"

namespace kelo::regex {

// The first match of `program` scanning `input` from the start.
[[nodiscard]] RegExpExecResult run_program(const Program& program, std::u32string_view input, std::size_t step_limit);

}  // namespace kelo::regex
