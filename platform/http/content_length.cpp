/*
 * Parses a Content-Length value by dropping one leading '+', rejecting any non-digit, then
 * converting with from_chars, which reports values past 64 bits as overflow, giving none.
 */
#include "platform/http/content_length.h"

#include <charconv>

namespace kelo::http {

std::optional<std::uint64_t> parse_content_length(std::string_view value) noexcept {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

}  // namespace kelo::http
