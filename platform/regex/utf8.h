// Conversions between UTF-8 text and code points, as the engine and its
// callers see strings: one char32_t per code point.
#pragma once

#include <string>
#include <string_view>

namespace kelo::regex {

// UTF-8 to code points; ill-formed sequences become U+FFFD (WHATWG UTF-8 decode).
[[nodiscard]] std::u32string to_code_points(std::string_view utf8);
// Code points to UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kelo::regex
