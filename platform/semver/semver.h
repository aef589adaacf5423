// Semantic versions (SemVer 2.0.0): strict parsing, canonical text and ordering.
//
// `Version` is a plain value; every function here is pure and may be called from
// any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kelo::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+", in order; empty when absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // Equal in every field, build identifiers included (not precedence).
  friend bool operator==(const Version&, const Version&) = default;
};

enum class ParseError {
  empty,
  bad_core,         // not three dot-separated numbers
  leading_zero,     // a numeric part or numeric pre-release identifier with a leading 0
  overflow,         // major, minor or patch above 2^64 - 1
  bad_pre_release,  // an empty identifier or a character outside [0-9A-Za-z-]
  bad_build,        // likewise after "+"
};

std::string_view describe(ParseError error) noexcept;

// The SemVer 2.0.0 grammar, nothing more: no leading "v", no blanks, no missing parts.
[[nodiscard]] Result<Version, ParseError> parse(std::string_view text);

// Canonical text: "major.minor.patch", then "-" and the pre-release identifiers
// joined by ".", then "+" and the build identifiers joined by ".".
[[nodiscard]] std::string to_string(const Version& version);

// SemVer 2.0.0 precedence (item 11): build identifiers are not looked at.
[[nodiscard]] std::strong_ordering compare_precedence(const Version& a, const Version& b) noexcept;

// Precedence with the build identifiers as the last key: when precedence is equal,
// a version without build identifiers comes first, then the identifiers are
// compared one by one like pre-release identifiers (numeric ones by value, then
// by length for leading zeros; numeric before alphanumeric; alphanumeric in ASCII
// order; a shorter list first when it is a prefix). Equal only when
// `a == b`.
[[nodiscard]] std::strong_ordering compare_with_build(const Version& a, const Version& b) noexcept;

}  // namespace kelo::semver
