// Glob patterns for window and webview labels.
//
// Syntax: "*" matches any run of characters (also none), "?" exactly one
// character, "[...]" one character of a class ("[a-z]", "[!x]" or "[^x]" for the
// complement, a "]" right after the opening bracket is literal), and "\" makes
// the next character literal. Every other character matches itself, so a
// pattern without any of these, such as "workspace", matches only that text.
// Characters are Unicode scalar values of UTF-8 text; a byte that is not part of
// valid UTF-8 is a character of its own that matches only the same byte.
//
// A compiled pattern is an immutable value: copy it freely and use it from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kelo::acl {

enum class GlobError {
  unclosed_class,   // "[" without its "]"
  invalid_range,    // a class range whose end comes before its start, "[z-a]"
  dangling_escape,  // "\" as the last character
};

// A short English description, for diagnostics.
[[nodiscard]] std::string_view describe(GlobError error) noexcept;

class GlobPattern {
 public:
  // The text the pattern was compiled from.
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  // Whether the whole of `subject` matches.
  [[nodiscard]] bool matches(std::string_view subject) const;

 private:
  friend kelo::Result<GlobPattern, GlobError> compile_glob(std::string_view text);

  enum class TokenKind : std::uint8_t { literal, any_one, any_run, char_class };
  struct Token {
    TokenKind kind = TokenKind::literal;
    bool negated = false;
    char32_t ch = 0;                // literal
    std::uint32_t first_range = 0;  // char_class: ranges_[first_range, end_range)
    std::uint32_t end_range = 0;
  };
  struct Range {
    char32_t first;
    char32_t last;
  };

  [[nodiscard]] bool token_matches(const Token& token, char32_t c) const noexcept;

  std::string text_;
  std::vector<Token> tokens_;
  std::vector<Range> ranges_;
};

[[nodiscard]] kelo::Result<GlobPattern, GlobError> compile_glob(std::string_view text);

}  // namespace kelo::acl
