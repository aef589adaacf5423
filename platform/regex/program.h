// A compiled pattern: the instructions of the backtracking machine and the
// tables they refer to. Built once by the compiler, then only read.
// Internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/regex/char_set.h"
#include "platform/regex/syntax.h"

namespace kelo::regex {

enum class Op : std::uint8_t {
  match,
  chr,
  set,
  split,
  jmp,
  save,
  bol,
  eol,
  word_b,
  not_word_b,
  backref,
  look,
  rep_init,
  rep_loop,
  rep_body,
  rep_end,
  star,  // greedy repeat of the single chr/set instruction that follows
};

struct Inst {
  Op op = Op::match;
  bool back = false;  // moves backwards (inside a lookbehind)
  bool flag = false;  // look: negative
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
};

struct Loop {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool greedy = true;
  std::uint32_t first_slot = 0;
  std::uint32_t end_slot = 0;
  std::uint32_t loop_pc = 0;
};

struct Program {
  std::vector<Inst> code;
  std::vector<ClassSet> sets;
  std::vector<Loop> loops;
  std::size_t capture_count = 0;
  std::vector<bool> named;
  bool ignore_case = false;
  bool anchored = false;
  CharSet word;
};

}  // namespace kelo::regex
