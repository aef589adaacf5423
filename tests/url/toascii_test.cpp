// Runs toascii.json: domain to ASCII through the host parser and through a whole URL.
#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "tests/wpt/wpt_support.h"

namespace kelo::url {
namespace {

using wpt::ExactCopy;
using wpt::Expectations;
using wpt::printable;

TEST(ToAscii, EveryCaseMatches) {
  auto data = wpt::load_wpt("toascii.json");
  ASSERT_TRUE(data) << "toascii.json not found: no conformance data, nothing checked";
  Expectations expectations("toascii.json");
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    const bool want_failure = c["output"].is_null();
    const std::string want = want_failure ? std::string() : c["output"].get<std::string>();
    std::string detail;

    // As the host of a special URL (what the program does with it).
    ExactCopy url_input("https://" + input + "/x");
    auto url = parse(url_input.view());
    if (want_failure && url) detail += "URL parsed as " + printable(url->href()) + "; ";
    if (!want_failure) {
      if (!url) {
        detail += "URL failed; ";
      } else if (url->hostname() != want || url->pathname() != "/x") {
        detail += "URL hostname " + printable(url->hostname()) + "; ";
      }
    }
    // Through the host parser directly.
    ExactCopy host_input(input);
    auto host = parse_host(host_input.view(), false);
    if (want_failure && host) detail += "host parsed as " + printable(*host) + "; ";
    if (!want_failure && (!host || *host != want)) detail += "host " + (host ? printable(*host) : "failure") + "; ";

    if (!detail.empty()) detail = "want " + (want_failure ? std::string("failure") : printable(want)) + ": " + detail;
    expectations.record(printable(input), detail.empty(), detail);
  }
  for (const auto& p : expectations.problems()) ADD_FAILURE() << p;
  std::cout << "toascii.json: " << expectations.passed() << " passed, " << expectations.known_failures()
            << " known failures\n";
}

}  // namespace
}  // namespace kelo::url
