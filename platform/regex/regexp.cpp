/*
 * Ties the stages together: compile parses the pattern into a freshly made Program and compiles
 * the tree into its code, and exec and the accessors only read that Program through the shared
 * pointer.
 */
#include "platform/regex/regexp.h"

#include "platform/regex/char_set.h"
#include "platform/regex/compiler.h"
#include "platform/regex/matcher.h"
#include "platform/regex/parser.h"
#include "platform/regex/program.h"
#include "platform/regex/utf8.h"

namespace kelo::regex {

// ignore_case and the word set are set before parsing, because the parser's \w depends on
// ignore_case and the matcher's \b reads program->word.
kelo::Result<RegExp, std::string> RegExp::compile(std::u32string_view pattern, RegExpCase case_mode) {
  auto program = std::make_shared<Program>();
  program->ignore_case = case_mode == RegExpCase::insensitive;
  program->word = word_set(program->ignore_case);
  auto root = parse_pattern(pattern, *program);
  // For pattern "(" the error reads "Invalid regular expression: /(/: unterminated group".
  if (!root) return kelo::unexpected("Invalid regular expression: /" + to_utf8(pattern) + "/: " + root.error());
  compile_program(*root, *program);
  return RegExp(std::move(program));
}

RegExpExecResult RegExp::exec(std::u32string_view input, std::size_t step_limit) const {
  return run_program(*program_, input, step_limit);
}

std::size_t RegExp::capture_count() const noexcept { return program_->capture_count; }

const std::vector<bool>& RegExp::named_groups() const noexcept { return program_->named; }

}  // namespace kelo::regex
