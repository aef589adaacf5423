/*
 * Splits a UTF-32 URL pattern into a flat list of tokens that always ends with an end token.
 * tokenize builds one Tokenizer per call and runs it. run reads the input once, turning most code
 * points into single-character tokens and handing ':' and '(' to the name and regexp scanners. All
 * of these share the cursor fields, and each token goes through add_token, which also advances
 * index_. On a syntax error, the strict policy stops with the stored message; any other policy
 * records an invalid_char token and keeps going.
 */
#include "platform/url/url_pattern_tokenizer.h"

#include "platform/regex/identifier.h"

namespace kelo::url {

namespace {

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  kelo::Result<std::vector<Token>, TokenizeError> run() {
    // "tokenize", steps 5-6.
    while (index_ < input_.size()) {
      seek_and_get_next_code_point(index_);
      if (code_point_ == '*') {
        add_token_with_default_position_and_length(TokenType::asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_token_with_default_position_and_length(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == '\\') {
        // A trailing backslash has nothing to escape. Under a lenient policy it becomes a
        // one-character invalid_char token holding only the backslash.
        if (index_ == input_.size() - 1) {
          if (!process_tokenizing_error(next_index_, index_)) return error();
          continue;
        }
        // The value is only the character after the backslash, but the token position stays at the
        // backslash. For example, "\\*" at index 0 gives value "*" and moves index_ to 2.
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token(TokenType::escaped_char, next_index_, escaped_index, next_index_ - escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_token_with_default_position_and_length(TokenType::open);
        continue;
      }
      if (code_point_ == '}') {
        add_token_with_default_position_and_length(TokenType::close);
        continue;
      }
      if (code_point_ == ':') {
        if (!tokenize_name()) return error();
        continue;
      }
      if (code_point_ == '(') {
        if (!tokenize_regexp()) return error();
        continue;
      }
      add_token_with_default_position_and_length(TokenType::character);
    }
    // The end token has an empty value, and its position equals the input length.
    add_token_with_default_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  kelo::Unexpected<TokenizeError> error() const { return kelo::unexpected(TokenizeError{message_}); }

  // The first code point must be an identifier start and later ones identifier parts; the first
  // invalid one is left unconsumed. For example, ":id/" gives value "id" at position 0 and sets
  // index_ to 3, leaving '/' for run.
  bool tokenize_name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    while (name_position < input_.size()) {
      seek_and_get_next_code_point(name_position);
      const bool first = name_position == name_start;
      const bool valid = first ? regex::is_identifier_start(code_point_) : regex::is_identifier_part(code_point_);
      if (!valid) break;
      name_position = next_index_;
    }
    // No valid code point followed ':'. Under a lenient policy the invalid_char token holds only
    // ':', and scanning resumes just after it.
    if (name_position <= name_start) {
      message_ = "missing parameter name";
      return process_tokenizing_error(name_start, index_);
    }
    add_token_with_default_length(TokenType::name, name_position, name_start);
    return true;
  }

  // Finds the matching ')', tracking nesting in depth. Only ASCII is accepted, and every nested
  // group must open with "(?". On failure, the invalid_char token holds only the '(' and scanning
  // resumes right after it.
  bool tokenize_regexp() {
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool failed = false;
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (code_point_ > 0x7F) {
        message_ = "non-ASCII character in a regular expression group";
        failed = true;
        break;
      }
      if (regexp_position == regexp_start && code_point_ == '?') {
        message_ = "a regular expression group must not start with '?'";
        failed = true;
        break;
      }
      if (code_point_ == '\\') {
        // The escaped character is consumed together with the backslash, so an escaped '(' or ')'
        // never changes depth.
        if (regexp_position == input_.size() - 1) {
          message_ = "unterminated escape in a regular expression group";
          failed = true;
          break;
        }
        get_next_code_point();
        if (code_point_ > 0x7F) {
          message_ = "non-ASCII character in a regular expression group";
          failed = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == input_.size() - 1) {
          message_ = "unterminated regular expression group";
          failed = true;
          break;
        }
        // Peeks at the character after a nested '(' and then rewinds, so the '?' is scanned again
        // on the next iteration.
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        if (code_point_ != '?') {
          message_ = "capturing groups are not allowed inside a regular expression group";
          failed = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (failed) return process_tokenizing_error(regexp_start, index_);
    if (depth != 0) {
      message_ = "unterminated regular expression group";
      return process_tokenizing_error(regexp_start, index_);
    }
    // Drops the closing ')' from the value. For "(a)", regexp_start is 1 and regexp_position is 3,
    // giving length 1 and value "a".
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
      message_ = "empty regular expression group";
      return process_tokenizing_error(regexp_start, index_);
    }
    add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  // Precondition: next_index_ is inside the input. Every caller checks this bound first.
  void get_next_code_point() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }
  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }
  // The token position is where the token began, such as the ':' or '(', while its value may be a
  // narrower slice.
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }
  // False under the strict policy: the caller stops with the error.
  bool process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
    // A more specific message set by the caller is kept. Under a lenient policy it is cleared, so
    // the next error starts from the default again.
    if (message_.empty()) message_ = "invalid pattern syntax";
    if (policy_ == TokenizePolicy::strict) return false;
    message_.clear();
    add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
    return true;
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  // Start of the token being scanned. Only add_token moves it.
  std::size_t index_ = 0;
  // One past the most recently read code point.
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string message_;
};

}  // namespace

kelo::Result<std::vector<Token>, TokenizeError> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace kelo::url
