// Percent-encoding helpers shared by the URL parser and the host parser.
#pragma once

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace kelo::url {

// True when `c` (one byte of UTF-8) is in `set`. Bytes >= 0x80 are in every set.
bool in_encode_set(unsigned char c, EncodeSet set) noexcept;

// Appends `c`, percent-encoded when it is in `set`.
void percent_encode_byte_append(std::string& out, unsigned char c, EncodeSet set);

// Percent-decodes `input` into bytes (URL Standard §1.3).
std::string percent_decode(std::string_view input);

}  // namespace kelo::url
