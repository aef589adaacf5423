// Runs IdnaTestV2.json against domain to ASCII.
#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "tests/wpt/wpt_support.h"

namespace kelo::url {
namespace {

using wpt::ExactCopy;
using wpt::Expectations;
using wpt::printable;

TEST(IdnaTestV2, DomainToAsciiMatches) {
  auto data = wpt::load_wpt("IdnaTestV2.json");
  ASSERT_TRUE(data) << "IdnaTestV2.json not found: no conformance data, nothing checked";
  Expectations expectations("IdnaTestV2.json");
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    const bool want_failure = c["output"].is_null();
    const std::string want = want_failure ? std::string() : c["output"].get<std::string>();
    if (input.empty()) {
      expectations.skip(printable(input), "empty input (an empty host cannot be given through a URL)");
      continue;
    }
    // Through a whole special URL, as the data is meant to be used.
    ExactCopy copy("https://" + input + "/x");
    auto url = parse(copy.view());
    std::string detail;
    if (want_failure && url) detail = "got " + printable(url->hostname()) + ", want failure";
    if (!want_failure && !url) detail = "failure, want " + printable(want);
    if (!want_failure && url && (url->hostname() != want || url->pathname() != "/x")) {
      detail = "got " + printable(url->hostname()) + " " + printable(url->pathname()) + ", want " + printable(want);
    }
    expectations.record(printable(input), detail.empty(), detail);
  }
  for (const auto& p : expectations.problems()) ADD_FAILURE() << p;
  std::cout << "IdnaTestV2.json: " << expectations.passed() << " passed, " << expectations.known_failures()
            << " known failures, " << expectations.skipped() << " skipped by design (" << expectations.skip_reasons()
            << ")\n";
}

}  // namespace
}  // namespace kelo::url
