/*
 * Compiles glob text into a flat token list and matches labels against it, both working on code
 * points decoded from UTF-8. compile_glob reads the decoded pattern once and emits literal,
 * any-one, any-run and class tokens. The members of every class are stored as inclusive ranges in
 * the one shared ranges_ vector, which each class token indexes by a half-open span. matches
 * decodes the subject the same way and scans it with backtracking to the last star only. Because
 * both sides go through decode, a stray byte in the subject can equal only the same stray byte in
 * the pattern.
 */
#include "platform/acl/glob_pattern.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>

namespace kelo::acl {
namespace {

// Stand-in for a byte that is not valid UTF-8: outside the Unicode range, so it
// equals only the same stray byte.
constexpr char32_t stray_byte_base = 0x110000;

// Never yields more code points than bytes, which is why the reserve is enough. An invalid byte
// becomes one stray code point, and decoding resumes at the next byte, so no input is dropped: a
// lone byte 0x80 becomes 0x110080.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // glib returns -1 for an invalid sequence and -2 for one cut off by the end of the text; both
    // are handled alike, one byte at a time.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(stray_byte_base + static_cast<unsigned char>(*p));
      ++p;
      continue;
    }
    out.push_back(static_cast<char32_t>(c));
    p = g_utf8_next_char(p);
  }
  return out;
}

}  // namespace

std::string_view describe(GlobError error) noexcept {
  switch (error) {
    case GlobError::unclosed_class:
      return "unclosed character class";
    case GlobError::invalid_range:
      return "invalid range in character class";
    case GlobError::dangling_escape:
      return "dangling escape at end of pattern";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "invalid glob pattern";
}

kelo::Result<GlobPattern, GlobError> compile_glob(std::string_view text) {
  using Kind = GlobPattern::TokenKind;
  const std::vector<char32_t> cps = decode(text);
  GlobPattern pattern;
  pattern.text_ = std::string(text);
  const std::size_t n = cps.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = cps[i];
    GlobPattern::Token token;
    if (c == U'*') {
      ++i;
      // A run of stars means the same as one.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Kind::any_run) continue;
      token.kind = Kind::any_run;
    } else if (c == U'?') {
      ++i;
      token.kind = Kind::any_one;
    } else if (c == U'\\') {
      if (i + 1 >= n) return kelo::unexpected(GlobError::dangling_escape);
      // The token keeps its default kind, literal, so "\*" matches only a "*".
      token.ch = cps[i + 1];
      i += 2;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      token.kind = Kind::char_class;
      // After the negation mark, the first-member rule applies to the next character, so "[!]]"
      // matches anything except "]".
      if (j < n && (cps[j] == U'!' || cps[j] == U'^')) {
        token.negated = true;
        ++j;
      }
      token.first_range = static_cast<std::uint32_t>(pattern.ranges_.size());
      bool first = true;
      bool closed = false;
      while (j < n) {
        // A "]" as the first member is literal: "[]a]" holds "]" and "a", while "[]" alone ends as
        // unclosed_class.
        if (cps[j] == U']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        // One member: a character (escaped or not), possibly the start of a range.
        char32_t lo = cps[j];
        if (lo == U'\\') {
          if (j + 1 >= n) return kelo::unexpected(GlobError::dangling_escape);
          lo = cps[j + 1];
          j += 2;
        } else {
          ++j;
        }
        char32_t hi = lo;
        // A "-" right before the closing "]" is a member of its own: "[a-]" holds "a" and "-".
        if (j + 1 < n && cps[j] == U'-' && cps[j + 1] != U']') {
          hi = cps[j + 1];
          j += 2;
          // After "-\", the next character is taken as the range end, even a "]" or "-".
          if (hi == U'\\') {
            if (j >= n) return kelo::unexpected(GlobError::dangling_escape);
            hi = cps[j];
            ++j;
          }
          // Equal ends are allowed: "[a-a]" is the same as "[a]".
          if (hi < lo) return kelo::unexpected(GlobError::invalid_range);
        }
        pattern.ranges_.push_back({lo, hi});
      }
      if (!closed) return kelo::unexpected(GlobError::unclosed_class);
      // A closed class always holds at least one range, because the first member is consumed
      // before any "]" can close it.
      token.end_range = static_cast<std::uint32_t>(pattern.ranges_.size());
      i = j;
    } else {
      token.ch = c;
      ++i;
    }
    pattern.tokens_.push_back(token);
  }
  return pattern;
}

bool GlobPattern::token_matches(const Token& token, char32_t c) const noexcept {
  switch (token.kind) {
    case TokenKind::literal:
      return token.ch == c;
    case TokenKind::any_one:
      return true;
    case TokenKind::char_class: {
      const auto begin = ranges_.begin() + token.first_range;
      const auto end = ranges_.begin() + token.end_range;
      const bool in = std::any_of(begin, end, [c](const Range& r) { return r.first <= c && c <= r.last; });
      // Negation flips membership, so "[!a]" also matches stray bytes.
      return in != token.negated;
    }
    // Stars are handled by the scan in matches and never reach here.
    case TokenKind::any_run:
      return false;
  }
  return false;
}

bool GlobPattern::matches(std::string_view subject) const {
  const std::vector<char32_t> s = decode(subject);
  const std::size_t m = tokens_.size();
  std::size_t p = 0;
  std::size_t k = 0;
  // Greedy matching with backtracking to the last star only: each star can
  // only grow, so this stays O(len(pattern) * len(subject)).
  std::size_t star = m;
  // Example: with "a*b" against "axb", "a" matches, then the star is saved at subject position 1.
  // Next "b" fails on "x", so the star takes "x" and the scan resumes at position 2, where "b"
  // matches and the tokens run out together, giving true.
  std::size_t star_k = 0;
  while (k < s.size()) {
    if (p < m && tokens_[p].kind == TokenKind::any_run) {
      star = p++;
      star_k = k;
    } else if (p < m && token_matches(tokens_[p], s[k])) {
      ++p;
      ++k;
    } else if (star != m) {
      p = star + 1;
      // The last star absorbs one more subject character, and matching restarts just after it.
      k = ++star_k;
    } else {
      return false;
    }
  }
  while (p < m && tokens_[p].kind == TokenKind::any_run) ++p;
  // Any token left over means the subject ran out too early, e.g. "abc" against "ab".
  return p == m;
}

}  // namespace kelo::acl
