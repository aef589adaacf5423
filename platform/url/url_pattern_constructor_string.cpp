// URL Pattern Standard §3.2: parsing a constructor string into component
// texts, one state machine over the leniently tokenized input.
#include <string>
#include <utility>
#include <vector>

#include "platform/base/try.h"
#include "platform/regex/utf8.h"
#include "platform/url/url_pattern.h"
#include "platform/url/url_pattern_canonicalize.h"
#include "platform/url/url_pattern_init.h"
#include "platform/url/url_pattern_tokenizer.h"

namespace kelo::url {

namespace {

// init and authority are lookahead states that rewind and re-scan. done ends the loop. The other
// eight states each name one UrlPatternInit field (see component_of).
enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// Makes one pass over the tokens. component_start_ marks the token where the text of the current
// component began, and token_increment_ tells the loop how far to advance. change_state and rewind
// set the increment to 0 so the loop resumes exactly at the index they chose.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  // Each iteration resets the increment to 1. A state change during the iteration overrides it
  // with 0 so that the new index is kept.
  kelo::Result<UrlPatternInit, UrlPatternError> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        // Reaching the end while still in init means no ":" produced a protocol, so the whole
        // input is a pathname, or a search or hash when it starts with "?" or "#".
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            // Skip 0 keeps the first token as part of the pathname, e.g. "/foo" yields pathname
            // "/foo" once the next end token moves to done.
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Moving to done stores the text of the last open component, which runs up to the end
        // token.
        change_state(State::done, 0);
        break;
      }
      // Tokens inside "{...}" are skipped, so a delimiter inside a group never switches
      // components.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      // After the depth drops, the close token still goes through the switch below; none of the
      // delimiter tests match a close token.
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // The first ":" shows that the text so far was a protocol. The parser rewinds to the
          // start and scans the same tokens again in protocol state until it reaches that ":".
          if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            KELO_TRY(compute_protocol_matches_special_scheme_flag());
            State next_state = State::pathname;
            std::size_t skip = 1;
            // Skip 3 passes over ":" and both slashes. Without slashes, a special scheme still
            // goes to authority with skip 1, while another scheme goes to pathname, e.g.
            // "data:text" gives pathname "text".
            if (next_is_authority_slashes()) {
              next_state = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::authority:
          // An "@" proves that credentials are present, so the authority is re-scanned from its
          // start as a username.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::hostname);
          }
          break;
        case State::username:
          // In username state ":" opens the password and "@" goes straight to the hostname, past
          // the delimiter.
          if (is_password_prefix()) {
            change_state(State::password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // The bracket depth keeps the colons of "[::1]" from being read as the port prefix.
          if (is_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            // The depth is floored at zero, so an unmatched "]" cannot make it wrap.
            if (hostname_ipv6_bracket_depth_ > 0) --hostname_ipv6_bracket_depth_;
          } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_pathname_start()) {
            // Skip 0 because the "/" belongs to the pathname.
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_pathname_start()) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Returns nullptr for init, authority and done, so change_state stores nothing when it leaves
  // them.
  std::optional<std::string>* component_of(State state) {
    switch (state) {
      case State::protocol:
        return &result_.protocol;
      case State::username:
        return &result_.username;
      case State::password:
        return &result_.password;
      case State::hostname:
        return &result_.hostname;
      case State::port:
        return &result_.port;
      case State::pathname:
        return &result_.pathname;
      case State::search:
        return &result_.search;
      case State::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State new_state, std::size_t skip) {
    // Stores the text of the component being left, before the state and index change.
    if (auto* component = component_of(state_)) *component = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                               state_ == State::password;
      const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      const bool before_search = before_path || state_ == State::pathname;
      if (before_host &&
          (new_state == State::port || new_state == State::pathname || new_state == State::search ||
           new_state == State::hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_path && (new_state == State::search || new_state == State::hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (before_search && new_state == State::hash && !result_.search) result_.search = std::string();
    }
    state_ = new_state;
    // skip moves past the delimiter tokens, and the new component starts there. The increment is
    // set to 0 so the loop does not advance again.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // With the increment at 0, the next iteration re-reads the token at component_start_.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lets lookahead such as token_index_ + 2 read past the last token without a bounds check.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the end token
  }
  // Counts only literal token kinds holding exactly that one code point. A token of another type
  // is not a delimiter, even when its text is the same character.
  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') && is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  // A "?" of another token type is still a search prefix unless it follows a name, regexp, group
  // close or asterisk, where it acts as a modifier. For example, in "/:id?" it is a modifier,
  // while "/a?b" gives search "b".
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
             previous.type == TokenType::close || previous.type == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = token.index;
    if (end <= start) return std::string();
    return regex::to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // Compiles the protocol text as a pattern, so a protocol such as "http{s}?" also counts as
  // special. The flag is only ever set to true, never cleared.
  kelo::Result<void, UrlPatternError> compute_protocol_matches_special_scheme_flag() {
    const std::string protocol_string = make_component_string();
    const UrlPatternComponent component =
        KELO_TRY(UrlPatternComponent::compile(protocol_string, canonicalize_protocol, default_options()));
    if (protocol_component_matches_special_scheme(component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // Token index where the text of the current component begins.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  // Advance applied at the end of each loop iteration: 1 by default, 0 after a state change or
  // rewind.
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

// Works on code points because token indexes are code-point offsets. Lenient tokenizing turns
// stray characters into invalid_char tokens, so most input reaches the state machine.
kelo::Result<UrlPatternInit, UrlPatternError> parse_constructor_string(std::string_view input) {
  std::u32string code_points = regex::to_code_points(input);
  auto tokens = tokenize(code_points, TokenizePolicy::lenient);
  if (!tokens) return kelo::unexpected(UrlPatternError{std::move(tokens.error().message)});
  return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

}  // namespace kelo::url
