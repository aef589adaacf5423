// The compiler: a syntax tree into the instructions of the backtracking
// machine. Internal to the engine.
#pragma once

#include "platform/regex/program.h"
#include "platform/regex/syntax.h"

namespace kelo::regex {

// Appends the code of `root`, then the final match instruction, to
// `program.code`; notes whether the pattern is anchored at the start.
// `program` holds the parser's sets and groups and its case mode.
void compile_program(const Node& root, Program& program);

}  // namespace kelo::regex
