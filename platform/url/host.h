// The URL Standard's host parser (§3.5) and host serializer, with the kind of
// host it produced.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace kelo::url {

struct ParsedHost {
  HostType type = HostType::none;
  std::string serialized;  // "[...]" for IPv6
};

// `input` is UTF-8. `is_opaque` is "the URL is not special".
[[nodiscard]] kelo::Result<ParsedHost, ParseError> parse_host_record(std::string_view input, bool is_opaque);

// The "ends in a number" checker (§3.5).
bool ends_in_a_number(std::string_view input) noexcept;

bool is_forbidden_host_code_point(unsigned char c) noexcept;
bool is_forbidden_domain_code_point(unsigned char c) noexcept;

}  // namespace kelo::url
