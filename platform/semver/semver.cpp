/*
 * Parses, prints and orders SemVer strings. parse cuts off the build part at the first '+', then
 * the pre-release part at the first '-' of what is left, and then reads exactly three
 * dot-separated numbers. The identifier lists go through parse_identifiers. Ordering compares the
 * three numbers, then the pre-release lists with compare_lists, which calls compare_identifier on
 * each pair; compare_with_build adds the build list as a last key.
 */
#include "platform/semver/semver.h"

#include <algorithm>

#include "platform/base/try.h"

namespace kelo::semver {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(std::string_view s) noexcept { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Accepts digits only, with no leading zero except in "0" itself. The guard tests value*10+digit
// <= UINT64_MAX before computing it, so "18446744073709551615" parses and "18446744073709551616"
// gives overflow.
Result<std::uint64_t, ParseError> parse_number(std::string_view s) {
  if (!is_numeric(s)) return unexpected(ParseError::bad_core);
  if (s.size() > 1 && s[0] == '0') return unexpected(ParseError::leading_zero);
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return unexpected(ParseError::overflow);
    value = value * 10 + digit;
  }
  return value;
}

// Splits at "." into identifiers; numeric ones of a pre-release may not have
// leading zeros, build identifiers may.
Result<std::vector<std::string>, ParseError> parse_identifiers(std::string_view s, bool pre_release) {
  // Shape errors name the list being parsed, while a leading zero keeps its own error in both
  // cases.
  const ParseError bad = pre_release ? ParseError::bad_pre_release : ParseError::bad_build;
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    // An empty identifier fails here, as in "1.0.0-a..b", a trailing dot, or a bare "1.0.0-".
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return unexpected(bad);
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return unexpected(ParseError::leading_zero);
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) noexcept {
  const bool an = is_numeric(a);
  const bool bn = is_numeric(b);
  if (an && bn) {
    // Numeric identifiers may exceed 64 bits: compare without the leading zeros
    // by length, then digit by digit; a longer spelling (leading zeros) last.
    auto strip = [](std::string_view s) {
      // An all-zero identifier strips to empty, so "0" and "00" tie on digits and are then ordered
      // by their spelled length.
      auto first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    std::string_view sa = strip(a), sb = strip(b);
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  // A numeric identifier sorts before an alphanumeric one; two alphanumeric identifiers compare
  // bytewise, which is ASCII order.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When one list is a prefix of the other, the longer list is greater: alpha < alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::empty:
      return "empty version";
    case ParseError::bad_core:
      return "expected major.minor.patch";
    case ParseError::leading_zero:
      return "numeric part with a leading zero";
    case ParseError::overflow:
      return "number too large";
    case ParseError::bad_pre_release:
      return "invalid pre-release identifier";
    case ParseError::bad_build:
      return "invalid build identifier";
  }
  // Reached only for a value outside the listed enumerators.
  return "invalid version";
}

Result<Version, ParseError> parse(std::string_view text) {
  if (text.empty()) return unexpected(ParseError::empty);
  Version v;
  std::string_view rest = text;
  std::string_view build;
  bool has_build = false;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre;
  bool has_pre = false;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return unexpected(ParseError::bad_core);
    *parts[i] = KELO_TRY(parse_number(rest.substr(0, dot)));
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  // Errors come in order (core, then pre-release, then build), so "01.0.0-" reports leading_zero,
  // not bad_pre_release.
  if (has_pre) {
    v.pre_release = KELO_TRY(parse_identifiers(pre, true));
  }
  if (has_build) {
    v.build = KELO_TRY(parse_identifiers(build, false));
  }
  return v;
}

std::string to_string(const Version& version) {
  std::string out =
      std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.patch);
  auto append = [&out](char sep, const std::vector<std::string>& ids) {
    // An empty list adds no separator; since parse rejects empty lists and leading zeros, a parsed
    // version prints back as its input text.
    if (ids.empty()) return;
    out += sep;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) out += '.';
      out += ids[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) noexcept {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before the release itself.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) noexcept {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Here pre-release lists are equal up to leading zeros, which strict parsing
  // rules out, so only the build identifiers are left.
  return compare_lists(a.build, b.build);
}

}  // namespace kelo::semver
