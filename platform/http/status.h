// HTTP status codes and their standard reason phrases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::http {

// The reason phrase that RFC 9110 (and the IANA status code registry) gives the
// code, or none for a code without one.
[[nodiscard]] std::optional<std::string_view> standard_reason_phrase(std::uint16_t status) noexcept;

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
[[nodiscard]] std::string display_status_code(std::uint16_t status);

// 200 to 299.
[[nodiscard]] constexpr bool is_success_status(std::uint16_t status) noexcept {
  return static_cast<std::uint16_t>(status - 200) < 100;
}

}  // namespace kelo::http
