// Runs every parsing case of the web-platform-tests urltestdata.json.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/url/url.h"
#include "tests/wpt/wpt_support.h"

namespace kelo::url {
namespace {

using wpt::ExactCopy;
using wpt::Expectations;
using wpt::printable;

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }

// Compares every component the case gives; empty when all match.
std::string compare(const Url& url, const nlohmann::json& c) {
  std::ostringstream diff;
  auto check = [&](const char* name, std::string_view got) {
    if (!c.contains(name)) return;
    const std::string want = c[name];
    if (got != want) diff << name << ": got " << printable(got) << " want " << printable(want) << "; ";
  };
  check("href", url.href());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", port_text(url));
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  check("origin", url.origin());
  return diff.str();
}

TEST(UrlTestData, EveryCaseParsesAsExpected) {
  auto data = wpt::load_wpt("urltestdata.json");
  ASSERT_TRUE(data) << "urltestdata.json not found: no conformance data, nothing checked";
  Expectations expectations("urltestdata.json");
  for (const auto& c : *data) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"];
    const bool has_base = c.contains("base") && !c["base"].is_null();
    const std::string key = nlohmann::json::array({input, c.value("base", nlohmann::json())}).dump();
    const bool want_failure = c.value("failure", false);

    ExactCopy input_copy(input);
    std::optional<Url> base;
    bool passed = false;
    std::string detail;
    if (has_base) {
      ExactCopy base_copy(c["base"].get<std::string>());
      auto parsed_base = parse(base_copy.view());
      if (parsed_base) base = std::move(*parsed_base);
    }
    if (has_base && !base) {
      passed = want_failure;
      detail = "base failed to parse";
    } else {
      auto url = parse(input_copy.view(), base ? &*base : nullptr);
      if (want_failure) {
        passed = !url;
        if (url) detail = "parsed as " + printable(url->href()) + ", want failure";
      } else if (!url) {
        detail = "failure, want " + printable(c["href"].get<std::string>());
      } else {
        detail = compare(*url, c);
        passed = detail.empty();
        // Serializing and parsing again must give the same URL.
        if (passed) {
          auto again = parse(url->href());
          if (!again || again->href() != url->href()) {
            passed = false;
            detail = "href does not parse back to itself";
          }
        }
      }
    }
    expectations.record(key, passed, detail);
  }
  for (const auto& p : expectations.problems()) ADD_FAILURE() << p;
  std::cout << "urltestdata.json: " << expectations.passed() << " passed, " << expectations.known_failures()
            << " known failures\n";
}

}  // namespace
}  // namespace kelo::url
