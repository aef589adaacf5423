// A small backtracking regular-expression engine over code points with the
// syntax and semantics of ECMAScript regular expressions under the "v" flag
// (optionally with "i"), as URL Pattern compiles its components.
//
// Supported: alternation, capturing / non-capturing / named groups, greedy and
// lazy quantifiers, anchors, \b \B, lookahead and lookbehind, backreferences
// (\1, \k<name>), character classes with ranges, negation, nested classes,
// set intersection (&&) and subtraction (--), \d \w \s and their negations,
// \p{...} / \P{...} for general categories, a few binary properties and
// scripts, and the escapes \f \n \r \t \v \0 \cX \xHH \uHHHH \u{H...}.
// Not supported (rejected as syntax errors): \q{...} with strings longer than
// one code point, properties of strings, and inline modifiers (?i:...).
//
// Matching is bounded: each exec() has a budget of backtracking steps and
// stack entries. When the budget runs out, exec() reports `exhausted`, the
// same for the same input every time; callers treat it as "no match".
//
// A compiled RegExp is immutable; exec() may run concurrently on one object.
//
// The stages, one file each: utf8 and identifier (text), char_set and
// unicode_property (sets of code points), parser (pattern to syntax tree),
// compiler (tree to program) and matcher (program over an input).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace kelo::regex {

struct Program;

enum class RegExpCase { sensitive, insensitive };

struct RegExpMatch {
  // Capture spans in code points, index 0 being the whole match; nullopt for
  // a group that did not participate.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
};

enum class RegExpStatus { match, no_match, exhausted };

struct RegExpExecResult {
  RegExpStatus status = RegExpStatus::no_match;
  RegExpMatch match;
};

class RegExp {
 public:
  // Step budget of one exec(); chosen far above anything URL Pattern needs
  // for URL-sized inputs, low enough to stop runaway backtracking quickly.
  static constexpr std::size_t default_step_limit = 2'000'000;

  // Compiles `pattern`; the error is a short description of the syntax error.
  [[nodiscard]] static kelo::Result<RegExp, std::string> compile(std::u32string_view pattern, RegExpCase case_mode);

  // RegExpBuiltinExec with lastIndex 0: the first match scanning from the start.
  [[nodiscard]] RegExpExecResult exec(std::u32string_view input, std::size_t step_limit = default_step_limit) const;

  // Number of capturing groups (named and unnamed), not counting group 0.
  std::size_t capture_count() const noexcept;
  // For each capturing group 1..n, whether it was written as (?<name>...).
  const std::vector<bool>& named_groups() const noexcept;

 private:
  explicit RegExp(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

}  // namespace kelo::regex
