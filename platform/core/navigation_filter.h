// The content filter that keeps other hosts' pages out of the main frame
// while the web process's own check is not yet watching a page (or is
// missing): the rules the engine compiles, as JSON text.
#pragma once

#include <string>
#include <string_view>

namespace kelo::shell {

// Blocks every http and https top-frame document, then lets the https pages
// of `service_host` (its default port only) through again; other hosts'
// frames still load. The host is matched as itself: every character of it
// that is not a letter, digit or '-' is escaped in the pattern. With no
// service host every top-frame document is blocked.
[[nodiscard]] std::string navigation_filter_rules(std::string_view service_host);

}  // namespace kelo::shell
