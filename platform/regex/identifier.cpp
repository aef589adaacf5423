/*
 * Classifies code points as ECMAScript identifier start or part characters. ASCII is decided
 * directly; other code points go by GLib's Unicode general category plus short lists of
 * Other_ID_Start and Other_ID_Continue code points. Values above 0x10FFFF are rejected before GLib
 * sees them.
 */
#include "platform/regex/identifier.h"

#include <glib.h>

namespace kelo::regex {

namespace {

GUnicodeType category_of(char32_t c) { return g_unichar_type(static_cast<gunichar>(c)); }

// Letters of categories Lu, Ll, Lt, Lm and Lo, and letter numbers (Nl), can start an identifier.
bool is_id_start_category(char32_t c) {
  switch (category_of(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_LETTER_NUMBER:
      return true;
    default:
      // Other_ID_Start.
      return c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E || c == 0x309B || c == 0x309C;
  }
}

}  // namespace

bool is_identifier_start(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
  if (c > 0x10FFFF) return false;
  return is_id_start_category(c);
}

// Part characters are a superset of start characters; they add digits, ZWNJ, ZWJ, combining marks,
// decimal numbers and connector punctuation.
bool is_identifier_part(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  }
  if (c > 0x10FFFF) return false;
  if (c == 0x200C || c == 0x200D) return true;
  if (is_id_start_category(c)) return true;
  switch (category_of(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      // Other_ID_Continue.
      return c == 0x00B7 || c == 0x0387 || (c >= 0x1369 && c <= 0x1371) || c == 0x19DA;
  }
}

}  // namespace kelo::regex
