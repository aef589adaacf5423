/*
 * Percent-encodes bytes against the URL Standard's encode sets and decodes %XX escapes. A
 * 128-entry table, built at compile time, holds one bit per EncodeSet for each ASCII byte, so
 * testing membership takes a single mask. percent_encode_append sends each input byte through
 * percent_encode_byte_append, which either copies the byte or writes '%' and two upper-case hex
 * digits.
 */
#include "platform/url/percent_encode.h"

#include <array>
#include <cstdint>

namespace kelo::url {
namespace {

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

// One bit per set for each ASCII byte; each set is a superset of the one it is
// defined from (URL Standard §1.3).
constexpr std::array<std::uint8_t, 128> make_table() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](char c, std::uint8_t bits) { t[static_cast<unsigned char>(c)] |= bits; };
  // Every bit at once: C0 controls and DEL are encoded in every set.
  const std::uint8_t all = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) | bit(EncodeSet::query) |
                           bit(EncodeSet::special_query) | bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                           bit(EncodeSet::component);
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] |= all;
  t[0x7F] |= all;
  // Each later group adds its characters to its own set and to every set built from it. For
  // example, ' ' gets fragment, path, userinfo and component from this mask and query and
  // special_query from the next, so it ends up in every set but c0_control.
  const std::uint8_t from_fragment =
      all &
      static_cast<std::uint8_t>(~bit(EncodeSet::c0_control) & ~bit(EncodeSet::query) & ~bit(EncodeSet::special_query));
  for (char c : {' ', '"', '<', '>', '`'}) add(c, from_fragment);
  const std::uint8_t from_query =
      all & static_cast<std::uint8_t>(~bit(EncodeSet::c0_control) & ~bit(EncodeSet::fragment));
  for (char c : {' ', '"', '#', '<', '>'}) add(c, from_query);
  // Only special_query holds the apostrophe: in_encode_set('\'', EncodeSet::query) is false, while
  // the same test with special_query is true.
  add('\'', bit(EncodeSet::special_query));
  const std::uint8_t from_path = bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  for (char c : {'?', '^', '`', '{', '}'}) add(c, from_path);
  const std::uint8_t from_userinfo = bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  for (char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '|'}) add(c, from_userinfo);
  for (char c : {'$', '%', '&', '+', ','}) add(c, bit(EncodeSet::component));
  return t;
}

constexpr auto encode_table = make_table();
constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) noexcept {
  if (c >= 0x80) return true;
  return (encode_table[c] & bit(set)) != 0;
}

void percent_encode_byte_append(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  // The high nibble comes first, then the low one, so the byte 0xC3 becomes "%C3".
  out += hex_digits[c >> 4];
  out += hex_digits[c & 0xF];
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  for (char c : input) percent_encode_byte_append(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' needs two characters after it. "%41" becomes "A", while "%4" at the end of the input
    // or "%zz" is copied as it stands. The decoded bytes need not be valid UTF-8.
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]);
      int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace kelo::url
