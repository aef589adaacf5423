// ECMAScript identifier characters, for group names in patterns.
#pragma once

namespace kelo::regex {

// ECMAScript IdentifierStartChar / IdentifierPartChar (ID_Start and
// ID_Continue approximated by general category, plus '$', '_', ZWNJ, ZWJ).
[[nodiscard]] bool is_identifier_start(char32_t c) noexcept;
[[nodiscard]] bool is_identifier_part(char32_t c) noexcept;

}  // namespace kelo::regex
