// Repairs for JSON text that pages send.
#pragma once

#include <string>
#include <string_view>

namespace kelo::shell {

// `text` with every escape of a lone UTF-16 surrogate in its strings
// ("\ud800" not followed by a low half, or a low half on its own) replaced
// by "\ufffd", as a browser shows such a string. A script's JSON.stringify
// writes lone surrogates that way, and a strict JSON parser refuses them.
// Everything else, well formed or not, is left as it is.
[[nodiscard]] std::string replace_lone_surrogate_escapes(std::string_view text);

}  // namespace kelo::shell
