#include "platform/url/idna.h"

#include <cstdint>

#include "platform/url/host.h"
#include "platform/url/url.h"

namespace kelo::url {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Encoding Standard UTF-8 decoder: calls `emit` with each code point, U+FFFD for
// each maximal invalid subsequence. Returns false when it met any.
template <typename Emit>
bool decode_utf8(std::string_view input, Emit&& emit) {
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  bool valid = true;
  for (std::size_t i = 0; i < input.size();) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        emit(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        cp = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        cp = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        cp = byte & 0x7;
      } else {
        valid = false;
        emit(replacement_character);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      valid = false;
      emit(replacement_character);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    valid = false;
    emit(replacement_character);
  }
  return valid;
}

bool is_ascii(std::string_view s) noexcept {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string utf8_replace_invalid(std::string_view input) {
  if (is_valid_utf8(input)) return std::string(input);
  std::string out;
  out.reserve(input.size() + 8);
  decode_utf8(input, [&out](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool is_valid_utf8(std::string_view input) noexcept {
  return is_ascii(input) || decode_utf8(input, [](char32_t) {});
}

kelo::Result<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // The standard's fast path: ASCII lower case is all UTS #46 would do here.
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    return kelo::unexpected(ParseError::failure);
  }
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return kelo::unexpected(ParseError::failure);
  }
  if (result.empty()) return kelo::unexpected(ParseError::failure);
  return result;
}

}  // namespace kelo::url
