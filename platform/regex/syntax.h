// The syntax tree the parser builds and the compiler reads. Internal to the
// engine.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/regex/char_set.h"

namespace kelo::regex {

struct Node {
  enum class Kind { empty, chr, set, seq, alt, group, look, bol, eol, word_b, not_word_b, backref, repeat };
  Kind kind = Kind::empty;
  char32_t ch = 0;
  std::uint32_t index = 0;  // set index, group number, or backreference number
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  bool greedy = true;
  bool negate = false;
  bool behind = false;
  bool capture = false;
  std::uint32_t first_group = 0;  // repeat: capturing groups [first_group, end_group) inside
  std::uint32_t end_group = 0;
  std::u32string ref_name;  // named backreference, resolved after parsing
  std::vector<Node> kids;
};

inline constexpr std::uint32_t unbounded = std::numeric_limits<std::uint32_t>::max();

struct ClassSet {
  CharSet set;
  bool negated = false;
};

}  // namespace kelo::regex
