// URL Pattern Standard §2.1: the tokenizer. Works on code points; token
// values and indices are in code points of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kelo::url {

enum class TokenType {
  open,            // "{"
  close,           // "}"
  regexp,          // "(...)"
  name,            // ":name"
  character,       // any other code point
  escaped_char,    // "\x"
  other_modifier,  // "?" or "+"
  asterisk,        // "*"
  end,
  invalid_char,  // only with the lenient policy
};

enum class TokenizePolicy { strict, lenient };

struct Token {
  TokenType type = TokenType::invalid_char;
  std::size_t index = 0;  // where the token starts in the input
  std::u32string value;
};

// The tokenizer's TypeError under the strict policy.
struct TokenizeError {
  std::string message;
};

[[nodiscard]] kelo::Result<std::vector<Token>, TokenizeError> tokenize(std::u32string_view input,
                                                                       TokenizePolicy policy);

}  // namespace kelo::url
