/*
 * Checks that a launcher's token is plausible and picks the one a window is presented with,
 * preferring xdg-activation's under Wayland.
 */
#include "platform/core/launch_token.h"

#include <algorithm>

namespace kelo::shell {

bool usable_launch_token(std::string_view token) {
  if (token.empty() || token.size() > max_launch_token_bytes) return false;
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are refused; bytes above 0x7f pass.
    return byte < 0x20 || byte == 0x7f;
  });
}

std::string token_to_present_with(const LaunchTokens& tokens, bool wayland) {
  if (wayland && usable_launch_token(tokens.activation_token)) return tokens.activation_token;
  if (usable_launch_token(tokens.startup_id)) return tokens.startup_id;
  return {};
}

}  // namespace kelo::shell
