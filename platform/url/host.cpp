#include "platform/url/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/url/idna.h"
#include "platform/url/percent_encode.h"

namespace kelo::url {
namespace {

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Large enough that any value above it fails every IPv4 check.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// IPv4 number parser (§3.5). Values are capped at ipv4_number_cap.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // 3-4. A "0x"/"0X" prefix means hexadecimal, another leading "0" octal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // 5. If input is the empty string, then return (0, true).
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    if (value > ipv4_number_cap) value = ipv4_number_cap;
  }
  return value;
}

// The last part of `input` split on '.', dropping one trailing empty part.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      break;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// IPv4 parser (§3.5).
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // 3. A trailing empty part is dropped (a validation error only).
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 4. If parts's size is greater than 4, return failure.
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  // 8. Every number but the last must fit in a byte.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 9. The last number fills the remaining bytes.
  const std::uint64_t last = numbers[parts.size() - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.size())))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// IPv6 parser (§3.5.1).
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t size = input.size();
  auto at = [&](std::size_t i) -> char { return i < size ? input[i] : '\0'; };
  // 5. A leading ':' must be the start of "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. Main loop over the pieces.
  while (pointer < size) {
    if (piece_index == 8) return std::nullopt;
    if (input[pointer] == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && pointer < size && is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address takes the last two pieces.
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (pointer < size) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[pointer] == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          unsigned number = static_cast<unsigned>(input[pointer] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (pointer >= size) return std::nullopt;
    } else if (pointer < size) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after the compression to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// IPv6 serializer (§3.6): the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    char buf[4];
    int n = 0;
    do {
      buf[n++] = digits[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += buf[--n];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool ends_in_a_number(std::string_view input) noexcept {
  // 1-2. Split on '.', dropping one trailing empty part.
  std::string_view rest = input;
  if (!rest.empty() && rest.back() == '.') {
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  }
  std::size_t dot = rest.rfind('.');
  std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  // 3. Only digits: a number.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // 4. Any other form the IPv4 number parser accepts (hexadecimal).
  return parse_ipv4_number(last).has_value();
}

kelo::Result<ParsedHost, ParseError> parse_host_record(std::string_view input, bool is_opaque) {
  // 1. IPv6 in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kelo::unexpected(ParseError::failure);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return kelo::unexpected(ParseError::failure);
    return ParsedHost{HostType::ipv6, serialize_ipv6(*address)};
  }
  // 2. Opaque host (§3.5, opaque-host parser).
  if (is_opaque) {
    for (char c : input) {
      auto b = static_cast<unsigned char>(c);
      if (b != '%' && is_forbidden_host_code_point(b)) return kelo::unexpected(ParseError::failure);
    }
    ParsedHost host{input.empty() ? HostType::empty : HostType::opaque, {}};
    percent_encode_append(host.serialized, input, EncodeSet::c0_control);
    return host;
  }
  if (input.empty()) return kelo::unexpected(ParseError::failure);
  // 4-5. Percent-decode, UTF-8 decode without BOM, domain to ASCII.
  std::string domain = utf8_replace_invalid(percent_decode(input));
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return kelo::unexpected(ParseError::failure);
  // 6. A domain ending in a number must be an IPv4 address.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return kelo::unexpected(ParseError::failure);
    return ParsedHost{HostType::ipv4, serialize_ipv4(*address)};
  }
  return ParsedHost{HostType::domain, std::move(*ascii)};
}

kelo::Result<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  auto host = parse_host_record(input, is_opaque);
  if (!host) return kelo::unexpected(ParseError::failure);
  return std::move(host->serialized);
}

}  // namespace kelo::url
