/*
 * Builds the engine's content-filter rules as JSON text: the first rule blocks every http and
 * https top-frame document, and a second rule, added only for a non-empty service host, lifts that
 * block for the host's https pages.
 */
#include "platform/core/navigation_filter.h"

#include <nlohmann/json.hpp>

namespace kelo::shell {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

nlohmann::json top_frame_documents(std::string url_filter, std::string_view action) {
  return {{"trigger",
           {{"url-filter", std::move(url_filter)}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string navigation_filter_rules(std::string_view service_host) {
  auto rules = nlohmann::json::array({top_frame_documents("^https?://", "block")});
  if (!service_host.empty()) {
    std::string pattern = "^https://";
    for (char c : service_host) {
      if (!is_ascii_alnum(c) && c != '-') pattern += '\\';
      pattern += c;
    }
    // The closing slash keeps "a.b.c" and "a.b:8080" from matching.
    pattern += '/';
    // This rule undoes only rules before it, so it must follow the block.
    rules.push_back(top_frame_documents(std::move(pattern), "ignore-previous-rules"));
  }
  return rules.dump();
}

}  // namespace kelo::shell
