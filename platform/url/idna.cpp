/*
 * Converts a host to its ASCII form for the URL parser by running UTS #46 ToASCII over the
 * generated tables, and repairs invalid UTF-8. domain_to_ascii either lower-cases a non-strict
 * ASCII domain directly or calls uts46_to_ascii. That function decodes UTF-8, maps each code point
 * through idna_mapping_table, normalizes to NFC with GLib, splits on '.', decodes "xn--" labels
 * with Punycode, checks each label, re-encodes non-ASCII labels and, when strict, checks DNS
 * lengths. Both table lookups need their table sorted by `first`, with the first entry starting at
 * zero.
 */
#include "platform/url/idna.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "platform/url/host.h"
#include "platform/url/url.h"

namespace kelo::url {
namespace {

// Decides what the mapping step does with a code point: valid keeps it, ignored drops it, mapped
// replaces it and disallowed fails the whole domain.
enum class IdnaStatus : std::uint8_t { valid, mapped, ignored, disallowed };

// An entry covers code points from `first` up to the next entry's `first`. For mapped entries,
// `offset` and `length` select the replacement in idna_mapping_chars.
struct IdnaMappingEntry {
  char32_t first;
  IdnaStatus status;
  std::uint32_t offset;
  std::uint8_t length;
};

// `bits` packs the bidi class in bits 0-3, the joining type in bits 4-6, the mark flag in bit 7
// and the virama flag in bit 8, as properties_of unpacks them.
struct IdnaPropertyEntry {
  char32_t first;
  std::uint16_t bits;
};

#include "platform/url/idna_tables.inc"

constexpr char32_t replacement_character = 0xFFFD;

// Writes one to four bytes chosen by range. For example, U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29
// = 0xA9.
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
  // `cp` accumulates payload bits and `needed`/`seen` count continuation bytes. `lower`/`upper`
  // bound only the next continuation byte.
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
        // After E0 the next byte must be at least A0, which excludes overlong forms. After ED it
        // must be at most 9F, which excludes the surrogates D800-DFFF.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        cp = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // After F0 the next byte must be at least 90, which excludes overlong forms. After F4 it
        // must be at most 8F, which keeps results at or below U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        cp = byte & 0x7;
      } else {
        // Bytes 80-C1 and F5-FF cannot start a sequence: each gives its own U+FFFD.
        valid = false;
        emit(replacement_character);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts the next sequence.
      cp = 0;
      // For example, "\xE2\x28" emits U+FFFD and then '(' on the next pass.
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      valid = false;
      emit(replacement_character);
      continue;
    }
    ++i;
    // The narrowed bounds apply only to the first continuation byte.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off at the end of input yields one U+FFFD.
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

// upper_bound finds the first entry starting after `cp`, so the one before it is the range holding
// `cp`.
const IdnaMappingEntry& mapping_of(char32_t cp) noexcept {
  auto it = std::upper_bound(std::begin(idna_mapping_table), std::end(idna_mapping_table), cp,
                             [](char32_t c, const IdnaMappingEntry& e) { return c < e.first; });
  return *(it - 1);
}

enum class BidiClass : std::uint8_t { L, R, AL, EN, ES, ET, AN, CS, NSM, BN, ON, other };
enum class JoiningType : std::uint8_t { U, L, R, D, T };

struct CodePointProperties {
  BidiClass bidi;
  JoiningType joining;
  bool mark;
  bool virama;
};

CodePointProperties properties_of(char32_t cp) noexcept {
  auto it = std::upper_bound(std::begin(idna_property_table), std::end(idna_property_table), cp,
                             [](char32_t c, const IdnaPropertyEntry& e) { return c < e.first; });
  // Same lookup as mapping_of, then the packed bits are unpacked.
  const unsigned bits = (it - 1)->bits;
  return {static_cast<BidiClass>(bits & 0xF), static_cast<JoiningType>((bits >> 4) & 0x7), (bits & 0x80) != 0,
          (bits & 0x100) != 0};
}

std::u32string to_utf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  decode_utf8(utf8, [&out](char32_t cp) { out += cp; });
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

std::u32string to_nfc(std::u32string_view s) {
  // GLib normalizes UTF-8, so the text is round-tripped through it. If g_utf8_normalize returns
  // null, the input comes back unchanged; the unique_ptr frees GLib's buffer.
  const std::string utf8 = to_utf8(s);
  std::unique_ptr<gchar, decltype(&g_free)> normalized(
      g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFC), &g_free);
  if (!normalized) return std::u32string(s);
  return to_utf32(normalized.get());
}

// Punycode (RFC 3492).
namespace punycode {
// The Punycode parameters for IDNA.
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, initial_bias = 72, initial_n = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) noexcept {
  // The first adaptation divides by damp, later ones halve. The loop then counts how many times
  // delta must shrink by base - tmin to reach 455, adding base each time.
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (((base - tmin + 1) * delta) / (delta + skew));
}

int digit_value(char32_t c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  return -1;
}

// Digits 0-25 map to 'a'-'z' and 26-35 to '0'-'9'; for example, 27 gives '1'.
char encode_digit(std::uint32_t d) noexcept { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::optional<std::u32string> decode(std::u32string_view input) {
  std::u32string output;
  // Everything before the last '-' is copied as basic code points and must be ASCII. Without a
  // '-', the whole input is digits.
  const auto delimiter = input.rfind(U'-');
  std::size_t in = 0;
  if (delimiter != std::u32string_view::npos) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      if (input[j] >= 0x80) return std::nullopt;
      output += input[j];
    }
    in = delimiter + 1;
  }
  std::uint32_t n = initial_n, i = 0, bias = initial_bias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = base;; k += base) {
      if (in >= input.size()) return std::nullopt;
      const int digit = digit_value(input[in++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<std::uint32_t>(digit);
      // Both guards reject input whose i or w would overflow 32 bits instead of wrapping.
      if (d > (UINT32_MAX - i) / w) return std::nullopt;
      i += d * w;
      // The threshold is k - bias, clamped to between tmin and tmax.
      const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (d < t) break;
      if (w > UINT32_MAX / (base - t)) return std::nullopt;
      w *= base - t;
    }
    // `length` counts the output including the point about to be inserted. i / length advances the
    // code point and i % length is its insertion position.
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > 0x10FFFF - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Surrogates and values above U+10FFFF are refused as decoded code points.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::string> encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80) output += static_cast<char>(c);
  }
  // `basic` ASCII code points are emitted first, followed by '-' only when there is at least one.
  // `h` counts the code points handled so far.
  const auto basic = static_cast<std::uint32_t>(output.size());
  std::uint32_t h = basic;
  if (basic > 0) output += '-';
  std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
  while (h < input.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Skipping from n to the next smallest code point m costs (m - n) * (h + 1) in delta; the
    // guard refuses overflow.
    if ((m - n) > (UINT32_MAX - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      // Each code point smaller than n adds one to delta, and a wrap to zero fails.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          output += encode_digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        output += encode_digit(q);
        bias = adapt(delta, h + 1, h == basic);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return output;
}
}  // namespace punycode

// The "xn--" prefix is matched case-insensitively on its letters.
bool starts_with_xn(std::u32string_view label) noexcept {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
         label[2] == '-' && label[3] == '-';
}

bool is_std3_ascii(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// CheckJoiners: RFC 5892 Appendix A.1 and A.2.
bool joiners_ok(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    // A ZWNJ or ZWJ right after a virama is accepted. Otherwise ZWJ fails, and ZWNJ needs the
    // joining context below.
    if (i > 0 && properties_of(label[i - 1]).virama) continue;
    if (label[i] == 0x200D) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
    bool before = false;
    for (std::size_t j = i; j-- > 0;) {
      const JoiningType t = properties_of(label[j]).joining;
      if (t == JoiningType::T) continue;
      before = t == JoiningType::L || t == JoiningType::D;
      break;
    }
    bool after = false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      const JoiningType t = properties_of(label[j]).joining;
      if (t == JoiningType::T) continue;
      after = t == JoiningType::R || t == JoiningType::D;
      break;
    }
    if (!before || !after) return false;
  }
  return true;
}

bool is_rtl_class(BidiClass b) noexcept { return b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN; }

// CheckBidi: the six conditions of RFC 5893 §2.
bool bidi_ok(std::u32string_view label) {
  if (label.empty()) return true;
  const BidiClass first = properties_of(label[0]).bidi;
  if (first != BidiClass::L && first != BidiClass::R && first != BidiClass::AL) return false;
  const bool rtl = first != BidiClass::L;
  std::size_t end = label.size();
  while (end > 0 && properties_of(label[end - 1]).bidi == BidiClass::NSM) --end;
  if (end == 0) return false;
  const BidiClass last = properties_of(label[end - 1]).bidi;
  bool has_en = false, has_an = false;
  for (char32_t c : label) {
    const BidiClass b = properties_of(c).bidi;
    has_en = has_en || b == BidiClass::EN;
    has_an = has_an || b == BidiClass::AN;
    if (rtl) {
      // BidiClass::other stands for every class outside the enum and fails in both directions.
      if (b == BidiClass::L || b == BidiClass::other) return false;
    } else if (b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN || b == BidiClass::other) {
      return false;
    }
  }
  if (rtl) {
    if (last != BidiClass::R && last != BidiClass::AL && last != BidiClass::EN && last != BidiClass::AN) return false;
    // In a right-to-left label, EN and AN may not both occur.
    if (has_en && has_an) return false;
  } else if (last != BidiClass::L && last != BidiClass::EN) {
    return false;
  }
  return true;
}

// UTS #46 §4.1 validity criteria (Nontransitional_Processing, CheckHyphens=false).
bool label_valid(std::u32string_view label, bool use_std3) {
  // An empty label, such as the one after a trailing dot, passes here.
  if (label.empty()) return true;
  // A label that NFC would change is refused.
  if (to_nfc(label) != label) return false;
  if (starts_with_xn(label)) return false;
  // A label may not start with a combining mark.
  if (properties_of(label[0]).mark) return false;
  for (char32_t c : label) {
    if (c == '.') return false;
    // Any code point whose table status is not valid makes the label invalid.
    if (mapping_of(c).status != IdnaStatus::valid) return false;
    // Under STD3 only a-z, 0-9 and '-' pass among ASCII. Upper case was already lowered during
    // mapping.
    if (use_std3 && c < 0x80 && !is_std3_ascii(c)) return false;
  }
  return joiners_ok(label);
}

// UTS #46 ToASCII (§4 and §4.2) with the URL Standard's flags; nullopt on any error.
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  // 1. Map.
  std::u32string mapped;
  mapped.reserve(domain.size());
  bool ok = true;
  decode_utf8(domain, [&](char32_t cp) {
    // ASCII skips the table: letters are lowered here, and the STD3 checks happen later in
    // label_valid.
    if (cp >= 'A' && cp <= 'Z') {
      mapped += static_cast<char32_t>(cp - 'A' + 'a');
      return;
    }
    if (cp < 0x80) {
      mapped += cp;
      return;
    }
    const IdnaMappingEntry& e = mapping_of(cp);
    switch (e.status) {
      case IdnaStatus::valid:
        mapped += cp;
        break;
      case IdnaStatus::ignored:
        break;
      case IdnaStatus::mapped:
        mapped.append(idna_mapping_chars + e.offset, e.length);
        break;
      case IdnaStatus::disallowed:
        // A disallowed code point only sets the flag; decoding continues and the flag is checked
        // afterwards.
        ok = false;
        break;
    }
  });
  if (!ok) return std::nullopt;
  // 2. Normalize.
  const std::u32string normalized = to_nfc(mapped);
  // 3-4. Break into labels, decode Punycode labels and check each.
  std::vector<std::u32string> labels;
  // Empty labels are kept, so "a..b" yields three labels.
  for (std::size_t start = 0;;) {
    const auto dot = normalized.find(U'.', start);
    labels.emplace_back(normalized.substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  bool bidi_domain = false;
  for (auto& label : labels) {
    if (starts_with_xn(label)) {
      for (char32_t c : label) {
        if (c >= 0x80) return std::nullopt;
      }
      // A Punycode label must be ASCII and decode to a non-empty label with some non-ASCII code
      // point; otherwise the domain fails.
      auto decoded = punycode::decode(std::u32string_view(label).substr(4));
      if (!decoded || decoded->empty()) return std::nullopt;
      bool all_ascii = true;
      for (char32_t c : *decoded) all_ascii = all_ascii && c < 0x80;
      if (all_ascii) return std::nullopt;
      label = std::move(*decoded);
    }
    if (!label_valid(label, be_strict)) return std::nullopt;
    // The domain counts as bidi when any label holds R, AL or AN. Only then is every label, ASCII
    // ones included, checked by bidi_ok.
    for (char32_t c : label) bidi_domain = bidi_domain || is_rtl_class(properties_of(c).bidi);
  }
  if (bidi_domain) {
    for (const auto& label : labels) {
      if (!bidi_ok(label)) return std::nullopt;
    }
  }
  // ToASCII: encode the labels that are not ASCII.
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) out += '.';
    bool all_ascii = true;
    for (char32_t c : labels[i]) all_ascii = all_ascii && c < 0x80;
    // Labels that are ASCII after checking are written as they are; the others become "xn--"
    // followed by their Punycode.
    if (all_ascii) {
      out += to_utf8(labels[i]);
      continue;
    }
    auto encoded = punycode::encode(labels[i]);
    if (!encoded) return std::nullopt;
    out += "xn--";
    out += *encoded;
  }
  // VerifyDnsLength.
  if (be_strict) {
    std::string_view name = out;
    // One trailing dot is ignored. The name must be 1-253 bytes long and each label 1-63 bytes, so
    // "a..b" fails.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return std::nullopt;
    for (std::size_t start = 0;;) {
      const auto dot = name.find('.', start);
      const auto length = (dot == std::string_view::npos ? name.size() : dot) - start;
      if (length == 0 || length > 63) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return out;
}

}  // namespace

std::string utf8_replace_invalid(std::string_view input) {
  // Valid input is copied unchanged. Otherwise the string is re-encoded with replacements,
  // reserving a little room because each U+FFFD takes three bytes.
  if (is_valid_utf8(input)) return std::string(input);
  std::string out;
  out.reserve(input.size() + 8);
  decode_utf8(input, [&out](char32_t cp) { append_utf8(out, cp); });
  return out;
}

bool is_valid_utf8(std::string_view input) noexcept {
  // The ASCII scan avoids decoding at all in the common case.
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
    auto ascii = uts46_to_ascii(domain, be_strict);
    if (!ascii) return kelo::unexpected(ParseError::failure);
    result = std::move(*ascii);
  }
  // This check follows either path, so "a b" fails on its space even in the fast path.
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return kelo::unexpected(ParseError::failure);
  }
  // An empty result fails, which covers an empty input domain.
  if (result.empty()) return kelo::unexpected(ParseError::failure);
  return result;
}

}  // namespace kelo::url
