// The service URL test on parsed addresses.
#include "src/service_url/service_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "platform/url/service_page.h"

namespace {

using kelo::app::is_service_url;
using kelo::url::is_service_page;

// Every address in the table is built around the host set by the build configuration, so the cases
// follow whatever host the build uses.
const std::string host(kelo::build_config::service_host);

struct Case {
  const char* name;
  std::string address;
  bool service;
};

// An address that fails to parse records a failure and yields a default Url. The last check of
// TheHostIsCompared shows that such a Url is never a service page.
kelo::url::Url parsed(const std::string& address) {
  auto url = kelo::url::parse(address);
  EXPECT_TRUE(url) << "test address does not parse: " << address;
  return url ? std::move(*url) : kelo::url::Url{};
}

// The accepted rows need scheme https, the exact host, no user name or password, and the default
// port. ":443" passes because the parser drops it before is_service_url sees the Url. A subdomain,
// a trailing dot and a longer host that merely contains the service host are all refused.
TEST(ServiceUrl, OnlyHttpsPagesOfTheServiceHostWithoutCredentials) {
  const std::vector<Case> cases = {
      {"dashboard", "https://" + host + "/dashboard", true},
      {"dashboard with a query", "https://" + host + "/dashboard?tab=1", true},
      {"dashboard with a fragment", "https://" + host + "/dashboard#top", true},
      {"any path", "https://" + host + "/a/b/c", true},
      {"root", "https://" + host, true},
      {"explicit 443 is dropped by the parser", "https://" + host + ":443/dashboard", true},
      {"http", "http://" + host + "/dashboard", false},
      {"port 8443", "https://" + host + ":8443/dashboard", false},
      {"port 80 on https", "https://" + host + ":80/dashboard", false},
      {"user name", "https://user@" + host + "/dashboard", false},
      {"password", "https://:secret@" + host + "/dashboard", false},
      {"user name and password", "https://user:secret@" + host + "/dashboard", false},
      {"subdomain", "https://www." + host + "/dashboard", false},
      {"host followed by a dot", "https://" + host + "./dashboard", false},
      {"host as a prefix of another", "https://" + host + ".example/dashboard", false},
      {"host as a suffix of another", "https://x" + host + "/dashboard", false},
      {"other scheme", "wss://" + host + "/dashboard", false},
      {"mailto", "mailto:someone@" + host, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_service_url(parsed(c.address)), c.service) << c.name << ": " << c.address;
  }
}

// is_service_page takes the host to match as an argument. Only the exact string matches: a parent
// domain, the same name with a trailing dot and an empty host all fail.
TEST(ServiceUrl, TheHostIsCompared) {
  const kelo::url::Url url = parsed("https://kelo.example.test/dashboard");
  EXPECT_TRUE(is_service_page(url, "kelo.example.test"));
  EXPECT_FALSE(is_service_page(url, "example.test"));
  EXPECT_FALSE(is_service_page(url, "kelo.example.test."));
  EXPECT_FALSE(is_service_page(url, ""));
  // A record without scheme or host (what a failed parse leaves) is never the service.
  EXPECT_FALSE(is_service_page(kelo::url::Url{}, ""));
}

}  // namespace
