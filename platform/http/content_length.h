// Reading the announced body size from a Content-Length value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo::http {

// An optional single '+', then one or more ASCII digits and nothing else, with a
// value that fits in 64 bits (leading zeros allowed). Anything else is none:
// empty, a sign alone, '-', a second '+', blanks, other bytes, overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept;

}  // namespace kelo::http
