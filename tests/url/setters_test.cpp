// Runs setters_tests.json through the state-override entry points, each setter
// written the way the URL Standard's API defines it on top of the basic URL parser.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string_view>

#include "platform/url/url.h"
#include "tests/wpt/wpt_support.h"

namespace kelo::url {
namespace {

using wpt::ExactCopy;
using wpt::Expectations;
using wpt::printable;

bool cannot_have_credentials_or_port(const Url& url) {
  return !url.has_host() || url.host_type() == HostType::empty || url.scheme() == "file";
}

// Applies a setter; answers why not when the case is one this runner leaves out.
std::optional<std::string_view> apply_setter(Url& url, const std::string& setter, std::string_view value) {
  auto discard = [](kelo::Result<void, ParseError> r) { (void)r.has_value(); };
  if (setter == "href") {
    // The href setter is a whole parse of the new value; a failure leaves the URL.
    if (auto parsed = parse(value)) url = std::move(*parsed);
  } else if (setter == "protocol") {
    discard(parse_with_state_override(std::string(value) + ":", url, StateOverride::scheme_start));
  } else if (setter == "username") {
    set_username(url, value);
  } else if (setter == "password") {
    set_password(url, value);
  } else if (setter == "host") {
    if (!url.has_opaque_path()) discard(parse_with_state_override(value, url, StateOverride::host));
  } else if (setter == "hostname") {
    if (!url.has_opaque_path()) discard(parse_with_state_override(value, url, StateOverride::hostname));
  } else if (setter == "port") {
    if (cannot_have_credentials_or_port(url)) return std::nullopt;
    if (value.empty()) return "port set to \"\" (clearing the port is a setter step of its own, no parser state)";
    discard(parse_with_state_override(value, url, StateOverride::port));
  } else if (setter == "pathname") {
    if (!url.has_opaque_path()) discard(parse_with_state_override(value, url, StateOverride::path_start));
  } else if (setter == "search") {
    if (value.empty()) return "search set to \"\" (a null query is a setter step of its own, no parser state)";
    if (value.front() == '?') value.remove_prefix(1);
    discard(parse_with_state_override(value, url, StateOverride::query));
  } else if (setter == "hash") {
    if (value.empty()) return "hash set to \"\" (a null fragment is a setter step of its own, no parser state)";
    if (value.front() == '#') value.remove_prefix(1);
    discard(parse_with_state_override(value, url, StateOverride::fragment));
  } else {
    return "a setter this runner does not know";
  }
  return std::nullopt;
}

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }

TEST(SettersTests, StateOverridesBehaveLikeTheSetters) {
  auto data = wpt::load_wpt("setters_tests.json");
  ASSERT_TRUE(data) << "setters_tests.json not found: no conformance data, nothing checked";
  Expectations expectations("setters_tests.json");
  for (const auto& [setter, cases] : data->items()) {
    if (!cases.is_array()) continue;
    for (const auto& c : cases) {
      if (!c.is_object()) continue;
      const std::string href = c["href"];
      const std::string value = c["new_value"];
      auto url = parse(href);
      ASSERT_TRUE(url) << href;
      ExactCopy value_copy(value);
      const std::string key = nlohmann::json::array({setter, href, value}).dump();
      if (auto why = apply_setter(*url, setter, value_copy.view())) {
        expectations.skip(key, std::string(*why));
        continue;
      }
      std::ostringstream diff;
      auto check = [&](const char* name, std::string_view got) {
        if (!c["expected"].contains(name)) return;
        const std::string want = c["expected"][name];
        if (got != want) diff << name << ": got " << printable(got) << " want " << printable(want) << "; ";
      };
      check("href", url->href());
      check("protocol", url->protocol());
      check("username", url->username());
      check("password", url->password());
      check("host", url->host());
      check("hostname", url->hostname());
      check("port", port_text(*url));
      check("pathname", url->pathname());
      check("search", url->search());
      check("hash", url->hash());
      expectations.record(key, diff.str().empty(), diff.str());
    }
  }
  for (const auto& p : expectations.problems()) ADD_FAILURE() << p;
  std::cout << "setters_tests.json: " << expectations.passed() << " passed, " << expectations.known_failures()
            << " known failures, " << expectations.skipped() << " skipped by design (" << expectations.skip_reasons()
            << ")\n";
}

}  // namespace
}  // namespace kelo::url
