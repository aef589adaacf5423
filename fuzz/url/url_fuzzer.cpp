// Feeds arbitrary bytes to the URL parser and checks what must hold for every
// URL it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_url(const kelo::url::Url& url) {
  // The serialization parses back to itself.
  auto again = kelo::url::parse(url.href());
  check(again.has_value());
  check(again->href() == url.href());
  check(url.href().starts_with(url.protocol()));
  check(url.protocol().size() == url.scheme().size() + 1);
  check(url.has_host() || url.hostname().empty());
  check(url.search().empty() || url.search().front() == '?');
  check(url.hash().empty() || url.hash().front() == '#');
  if (url.is_special() && url.scheme() != "file") check(url.has_host() && !url.hostname().empty());
  (void)url.origin();
  (void)url.host();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (auto url = kelo::url::parse(all)) check_url(*url);

  // The bytes before the first NUL as a base, the rest relative to it.
  const auto split = all.find('\0');
  if (split != std::string_view::npos) {
    if (auto base = kelo::url::parse(all.substr(0, split))) {
      if (auto url = kelo::url::parse(all.substr(split + 1), &*base)) check_url(*url);
    }
  }

  (void)kelo::url::parse_host(all, false);
  (void)kelo::url::parse_host(all, true);
  (void)kelo::url::domain_to_ascii(all, true);

  // State overrides on a fixed URL must leave a URL that still parses back.
  auto target = kelo::url::parse("https://user@example.com:8443/a/b?q#f");
  if (target) {
    using kelo::url::StateOverride;
    for (auto state : {StateOverride::scheme_start, StateOverride::hostname, StateOverride::host, StateOverride::port,
                       StateOverride::path_start, StateOverride::query, StateOverride::fragment}) {
      kelo::url::Url copy = *target;
      if (kelo::url::parse_with_state_override(all, copy, state)) check_url(copy);
    }
    kelo::url::set_username(*target, all);
    kelo::url::set_password(*target, all);
    check_url(*target);
  }
  return 0;
}
