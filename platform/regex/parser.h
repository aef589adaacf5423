// The pattern parser: ECMAScript Pattern syntax under the "v" flag, into a
// syntax tree. Internal to the engine.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/regex/program.h"
#include "platform/regex/syntax.h"

namespace kelo::regex {

// Parses `pattern`. Character sets go to `program.sets` (nodes refer to them
// by index), and the capture count and which groups are named to
// `program.capture_count` and `program.named`. The error is a short
// description of the first syntax error.
[[nodiscard]] kelo::Result<Node, std::string> parse_pattern(std::u32string_view pattern, Program& program);

}  // namespace kelo::regex
