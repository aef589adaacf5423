// Unicode helpers of the URL parser: UTF-8 repair and UTS #46 processing.
#pragma once

#include <string>
#include <string_view>

namespace kelo::url {

// Decodes `input` as the Encoding Standard's UTF-8 decoder does and re-encodes
// it: each maximal invalid subsequence becomes U+FFFD; a BOM is kept.
std::string utf8_replace_invalid(std::string_view input);

// True when every byte of `input` is valid UTF-8 already.
bool is_valid_utf8(std::string_view input) noexcept;

}  // namespace kelo::url
