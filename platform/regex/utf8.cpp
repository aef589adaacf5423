/*
 * Converts between UTF-8 bytes and code points in both directions. to_code_points decodes
 * strictly: each lead byte fixes how many continuation bytes follow and the range allowed for the
 * first of them, and any ill-formed sequence yields one U+FFFD. append_utf8 encodes a single code
 * point, and to_utf8 applies it across a string.
 */
#include "platform/regex/utf8.h"

namespace kelo::regex {

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF reach the final else and become one U+FFFD each,
    // since they cannot start a well-formed sequence.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0Fu;
      // Narrowed first-continuation ranges reject overlongs (after E0 and F0), surrogates (after
      // ED) and values past U+10FFFF (after F4); for example, ED A0 80 would be U+D800 and fails
      // at A0.
      if (b0 == 0xE0) lower = 0xA0;
      if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07u;
      if (b0 == 0xF0) lower = 0x90;
      if (b0 == 0xF4) upper = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(utf8[j]);
      if (b < lower || b > upper) {
        ok = false;
        break;
      }
      // Only the first continuation byte has the narrowed range; the later ones take the usual 80
      // to BF.
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (!ok) {
      // The maximal subpart is replaced by one U+FFFD; decoding resumes at the
      // byte that broke the sequence.
      out.push_back(0xFFFD);
      // j stops at the offending byte (or at n) without consuming it, so E2 82 41 decodes to
      // U+FFFD followed by 'A'.
      i = j;
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Unencodable values are replaced before the length is chosen, so every branch below writes
  // well-formed UTF-8.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

}  // namespace kelo::regex
