// How the shell names a command everywhere: in the tables of allowed and
// denied commands, in page calls and in refusal texts.
#pragma once

#include <string>
#include <string_view>

namespace kelo::acl {

// "<namespace>.<command>", e.g. "notification.notify" or "core:window.set_title".
[[nodiscard]] inline std::string command_key(std::string_view ns, std::string_view command) {
  std::string key;
  key.reserve(ns.size() + 1 + command.size());
  key.append(ns).append(".").append(command);
  return key;
}

}  // namespace kelo::acl
