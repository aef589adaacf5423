#include "platform/regex/char_set.h"

#include <glib.h>

namespace kelo::regex {

CharSet digit_set() {
  CharSet s;
  s.add('0', '9');
  return s;
}

CharSet word_set(bool ignore_case) {
  CharSet s;
  s.add('a', 'z');
  s.add('A', 'Z');
  s.add('0', '9');
  s.add('_');
  if (ignore_case) {
    // Characters whose simple case folding lands in [a-z].
    s.add(0x017F);
    s.add(0x212A);
  }
  return s;
}

CharSet space_set() {
  CharSet s;
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xA0u, 0x1680u, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu,
                     0x3000u, 0xFEFFu}) {
    s.add(c);
  }
  s.add(0x2000, 0x200A);
  return s;
}

CharSet dot_set() {
  CharSet s;
  s.add('\n');
  s.add('\r');
  s.add(0x2028, 0x2029);
  return s.complement();
}

char32_t simple_fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Dotted and dotless i fold only under Turkic rules, which JavaScript does not use.
  if (c == 0x130 || c == 0x131 || c > max_code_point || (c >= 0xD800 && c <= 0xDFFF)) return c;
  return g_unichar_tolower(g_unichar_toupper(static_cast<gunichar>(c)));
}

}  // namespace kelo::regex
