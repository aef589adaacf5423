/*
 * Parses a pattern string into a list of Parts, and turns Parts back into a regular expression or
 * into pattern text. parse_pattern_string tokenizes strictly, then PatternParser walks the tokens.
 * Literal text builds up in a pending buffer, which is flushed as a fixed_text part before the
 * next matching part so that parts stay in source order. Every literal piece, including prefixes
 * and suffixes, goes through the encoding callback. The regex generator emits one anchored
 * expression together with the names of its capturing parts. The pattern generator adds braces or
 * backslashes wherever plain concatenation would parse back differently.
 */
#include "platform/url/url_pattern_parser.h"

#include <algorithm>
#include <initializer_list>

#include "platform/base/try.h"
#include "platform/regex/identifier.h"
#include "platform/regex/utf8.h"
#include "platform/url/url_pattern_tokenizer.h"

namespace kelo::url {

namespace {

// PartModifier::none maps to the empty string, so callers can append the result unconditionally.
std::string_view modifier_to_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::zero_or_more:
      return "*";
    case PartModifier::optional:
      return "?";
    case PartModifier::one_or_more:
      return "+";
    case PartModifier::none:
      break;
  }
  return "";
}

// The first code point of a UTF-8 string (0 when empty).
char32_t first_code_point(std::string_view s) {
  // Decodes at most the first four bytes, the longest UTF-8 sequence, instead of the whole string.
  if (s.empty()) return 0;
  const std::u32string cps = regex::to_code_points(s.substr(0, std::min<std::size_t>(s.size(), 4)));
  return cps.empty() ? 0 : cps[0];
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Appends the pieces in order (operator+ chains trip a false -Wrestrict of GCC 12 at -O3).
void append(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) out.append(piece);
}

// §2.2 "pattern parser".
class PatternParser {
 public:
  // options_ and callback_ are stored as references, so both must outlive the parser;
  // parse_pattern_string meets this by calling run() at once. The segment wildcard is computed
  // once, so wildcard regexps can be compared against it.
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& callback)
      : tokens_(std::move(tokens)),
        options_(options),
        callback_(callback),
        segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

  // Each iteration tries, in order: an optional character followed by a name or regexp/wildcard,
  // then a plain literal, then a "{...}" group, then the end token.
  kelo::Result<std::vector<Part>, UrlPatternError> run() {
    // "parse a pattern string", step 3.
    while (index_ < tokens_.size()) {
      // The character is taken speculatively. If no name or regexp follows, it is used below as
      // fixed text.
      const Token* char_token = try_consume_token(TokenType::character);
      const Token* name_token = try_consume_token(TokenType::name);
      const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
      if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
        std::string prefix;
        if (char_token != nullptr) prefix = regex::to_utf8(char_token->value);
        // A preceding character is kept as the prefix only when it equals the prefix code point.
        // For example, with prefix "/", "/:id" gets prefix "/", but in "a:id" the "a" becomes
        // fixed text.
        if (!prefix.empty() && prefix != options_.prefix_code_point) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        KELO_TRY(maybe_add_part_from_pending_fixed_value());
        const Token* modifier_token = try_consume_modifier_token();
        KELO_TRY(add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token));
        continue;
      }
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume_token(TokenType::escaped_char);
      if (fixed_token != nullptr) {
        pending_fixed_value_ += regex::to_utf8(fixed_token->value);
        continue;
      }
      const Token* open_token = try_consume_token(TokenType::open);
      if (open_token != nullptr) {
        // The text before a name is the prefix and the text after it is the suffix, e.g. "{/:id}?"
        // gives prefix "/", name "id" and modifier optional.
        std::string prefix = consume_text();
        name_token = try_consume_token(TokenType::name);
        regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
        std::string suffix = consume_text();
        if (try_consume_token(TokenType::close) == nullptr) return error("expected '}'");
        const Token* modifier_token = try_consume_modifier_token();
        KELO_TRY(add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token));
        continue;
      }
      // Nothing matched, so only the end token is allowed. An unmatched "}" or a leading "+" leads
      // to the error.
      KELO_TRY(maybe_add_part_from_pending_fixed_value());
      if (try_consume_token(TokenType::end) == nullptr) return error("unexpected token in pattern");
    }
    return std::move(parts_);
  }

 private:
  static kelo::Unexpected<UrlPatternError> error(std::string message) {
    return kelo::unexpected(UrlPatternError{std::move(message)});
  }

  // The returned pointer stays valid because tokens_ is never modified after construction.
  const Token* try_consume_token(TokenType type) {
    if (index_ >= tokens_.size()) return nullptr;
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* try_consume_modifier_token() {
    const Token* token = try_consume_token(TokenType::other_modifier);
    if (token != nullptr) return token;
    // An asterisk is only a modifier when it directly follows a part.
    return try_consume_token(TokenType::asterisk);
  }
  const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
    const Token* token = try_consume_token(TokenType::regexp);
    // An asterisk is a wildcard only when no name precedes it. ":id*" makes it a modifier, while a
    // bare "*" is a full wildcard.
    if (name_token == nullptr && token == nullptr) token = try_consume_token(TokenType::asterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume_token(TokenType::character);
      if (token == nullptr) token = try_consume_token(TokenType::escaped_char);
      if (token == nullptr) break;
      result += regex::to_utf8(token->value);
    }
    return result;
  }

  kelo::Result<void, UrlPatternError> maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return {};
    // The callback may fail, and that error ends the whole parse.
    std::string encoded = KELO_TRY(callback_(pending_fixed_value_));
    pending_fixed_value_.clear();
    parts_.push_back(Part{PartType::fixed_text, std::move(encoded), PartModifier::none, "", "", ""});
    return {};
  }

  kelo::Result<void, UrlPatternError> add_part(const std::string& prefix, const Token* name_token,
                                               const Token* regexp_or_wildcard_token, const std::string& suffix,
                                               const Token* modifier_token) {
    PartModifier modifier = PartModifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == U"?") {
        modifier = PartModifier::optional;
      } else if (modifier_token->value == U"*") {
        modifier = PartModifier::zero_or_more;
      } else if (modifier_token->value == U"+") {
        modifier = PartModifier::one_or_more;
      }
    }
    // A group with no name, regexp or modifier is plain text, so "{abc}" parses the same as "abc".
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr && modifier == PartModifier::none) {
      pending_fixed_value_ += prefix;
      return {};
    }
    KELO_TRY(maybe_add_part_from_pending_fixed_value());
    // "{abc}?" becomes a fixed_text part that carries the optional modifier.
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
      // Only "{text}?" style groups get here; the suffix is always empty then
      // because consume_text() took all the text as the prefix.
      if (prefix.empty()) return {};
      std::string encoded = KELO_TRY(callback_(prefix));
      parts_.push_back(Part{PartType::fixed_text, std::move(encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    // A bare name matches one segment, "*" matches anything, and otherwise the regexp text is used
    // as written.
    if (regexp_or_wildcard_token == nullptr) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::asterisk) {
      regexp_value = full_wildcard_regexp_value;
    } else {
      regexp_value = regex::to_utf8(regexp_or_wildcard_token->value);
    }
    PartType type = PartType::regexp;
    // A regexp spelled exactly like a wildcard is stored as that wildcard with an empty value. For
    // example, with delimiter "/", "([^\/]+?)" becomes a segment_wildcard.
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp_value) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = regex::to_utf8(name_token->value);
    } else if (regexp_or_wildcard_token != nullptr) {
      name = std::to_string(next_numeric_name_);
      ++next_numeric_name_;
    }
    // The check compares against every earlier part. Fixed-text parts have empty names, and a part
    // reaching here never does, so fixed text never collides.
    const bool duplicate = std::any_of(parts_.begin(), parts_.end(), [&](const Part& p) { return p.name == name; });
    if (duplicate) return error("duplicate group name '" + name + "'");
    // Prefix and suffix are encoded even when empty.
    std::string encoded_prefix = KELO_TRY(callback_(prefix));
    std::string encoded_suffix = KELO_TRY(callback_(suffix));
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(encoded_prefix),
                          std::move(encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const PatternOptions& options_;
  const EncodingCallback& callback_;
  std::string segment_wildcard_regexp_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

}  // namespace

kelo::Result<std::vector<Part>, UrlPatternError> parse_pattern_string(std::string_view input,
                                                                      const PatternOptions& options,
                                                                      const EncodingCallback& encoding_callback) {
  // Strict tokenizing rejects malformed input; the tokenizer's message becomes the error
  // unchanged.
  auto tokens = tokenize(regex::to_code_points(input), TokenizePolicy::strict);
  if (!tokens) return kelo::unexpected(UrlPatternError{std::move(tokens.error().message)});
  return PatternParser(std::move(*tokens), options, encoding_callback).run();
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    // Works byte by byte. Multibyte UTF-8 bytes are never ASCII, so they pass through untouched,
    // e.g. "a+b" gives "a\+b".
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    // "/" is escaped as well, e.g. "a/b.c" gives "a\/b\.c".
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::string generate_segment_wildcard_regexp(const PatternOptions& options) {
  std::string result = "[^";
  // A lazy run of anything but the delimiter; with "/" this is "[^\/]+?".
  append(result, {escape_regexp_string(options.delimiter_code_point), "]+?"});
  return result;
}

// Wildcard parts store an empty value, so their regexps are regenerated here from the options.
RegexAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts, const PatternOptions& options) {
  RegexAndNames out;
  std::string result(1, '^');
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        append(result, {"(?:", escape_regexp_string(part.value), ")"});
        result += modifier_to_string(part.modifier);
      }
      continue;
    }
    // Names are pushed in the order their parts are emitted, matching the order of the wrapping
    // capture groups.
    out.name_list.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard) {
      regexp_value = generate_segment_wildcard_regexp(options);
    } else if (part.type == PartType::full_wildcard) {
      regexp_value = full_wildcard_regexp_value;
    }
    // With no prefix or suffix, ":id" gives "([^\/]+?)". With "+" or "*" the repetition sits
    // inside the capture, as "((?:v)+)", so all repeats are captured together.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
        append(result, {"(", regexp_value, ")"});
        result += modifier_to_string(part.modifier);
      } else {
        append(result, {"((?:", regexp_value, ")"});
        result += modifier_to_string(part.modifier);
        result += ")";
      }
      continue;
    }
    // For example, "/:id?" gives "(?:\/([^\/]+?))?", so the prefix is optional together with the
    // value.
    if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
      append(result, {"(?:", escape_regexp_string(part.prefix), "(", regexp_value, ")",
                      escape_regexp_string(part.suffix), ")"});
      result += modifier_to_string(part.modifier);
      continue;
    }
    // A repeated part captures all repeats together with the separators between them. For example,
    // "/:id+" gives "(?:\/((?:v)(?:\/(?:v))*))", so "/a/b" captures "a/b".
    append(result,
           {"(?:", escape_regexp_string(part.prefix), "((?:", regexp_value, ")(?:", escape_regexp_string(part.suffix),
            escape_regexp_string(part.prefix), "(?:", regexp_value, "))*)", escape_regexp_string(part.suffix), ")"});
    // zero_or_more makes the whole group optional; one_or_more leaves it required.
    if (part.modifier == PartModifier::zero_or_more) result += "?";
  }
  result.push_back('$');
  out.regular_expression = std::move(result);
  return out;
}

// Fixed text is escaped. Other parts are wrapped in "{...}" whenever their text would otherwise
// parse back into a different part.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      append(result, {"{", escape_pattern_string(part.value), "}"});
      result += modifier_to_string(part.modifier);
      continue;
    }
    // Numeric names came from the counter and are not written out.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // A custom-named segment wildcard followed by text that starts with an identifier character
    // would absorb that text into its name. For example, name "id" followed by "x" would read back
    // as ":idx", so the part is written "{:id}x". It is grouped too when an unnamed regexp or
    // wildcard follows, since that part's "(...)" would become the name's regexp.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == PartModifier::none && next_part != nullptr && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::fixed_text) {
        if (!next_part->value.empty() && regex::is_identifier_part(first_code_point(next_part->value))) {
          needs_grouping = true;
        }
      } else if (!next_part->name.empty() && is_ascii_digit(next_part->name[0])) {
        needs_grouping = true;
      }
    }
    // A part with no prefix that follows fixed text ending in the prefix character would absorb
    // that character as its prefix, so it is braced, e.g. "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
        previous_part->type == PartType::fixed_text && !previous_part->value.empty() &&
        !options.prefix_code_point.empty() && previous_part->value.back() == options.prefix_code_point.back()) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) append(result, {":", part.name});
    if (part.type == PartType::regexp) {
      append(result, {"(", part.value, ")"});
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      append(result, {"(", generate_segment_wildcard_regexp(options), ")"});
    } else if (part.type == PartType::full_wildcard) {
      // A bare "*" is written only where it cannot be read as a modifier of the previous part;
      // otherwise the full wildcard regexp is written out in parentheses.
      if (!custom_name && (previous_part == nullptr || previous_part->type == PartType::fixed_text ||
                           previous_part->modifier != PartModifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += full_wildcard_regexp_value;
        result += ")";
      }
    }
    // A suffix beginning with an identifier character would extend the name, so a backslash is
    // written before it, e.g. "{:id\x}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        regex::is_identifier_part(first_code_point(part.suffix))) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    // The modifier comes after the closing brace, so it applies to the whole group.
    result += modifier_to_string(part.modifier);
  }
  return result;
}

}  // namespace kelo::url
