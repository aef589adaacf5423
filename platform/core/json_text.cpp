#include "platform/core/json_text.h"

#include <optional>

namespace kelo::shell {

namespace {

// The code unit of the escape "\uXXXX" at `at`, if there is one.
std::optional<unsigned> unit_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  constexpr std::string_view replacement = "\\ufffd";
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string && c == '\\') {
      const auto unit = unit_escape_at(text, i);
      if (!unit) {
        // Another escape: both characters, so an escaped quote or backslash
        // is never taken for the end of the string or the start of an escape.
        out.append(text.substr(i, 2));
        i += 2;
        continue;
      }
      if (is_high_surrogate(*unit)) {
        if (const auto next = unit_escape_at(text, i + 6); next && is_low_surrogate(*next)) {
          out.append(text.substr(i, 12));
          i += 12;
          continue;
        }
        out.append(replacement);
      } else if (is_low_surrogate(*unit)) {
        out.append(replacement);
      } else {
        out.append(text.substr(i, 6));
      }
      i += 6;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace kelo::shell
