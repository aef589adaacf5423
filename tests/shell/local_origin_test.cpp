// The local origin as WebKit gets it: the built-in pages with the policy that
// lets exactly their own scripts run.
#include "platform/core/local_origin.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"

namespace kelo::shell {
namespace {

// Builds a CSP hash source from the exact bytes: the SHA-256 digest in standard padded base64,
// wrapped as 'sha256-…'. sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer holds
// the whole string.
std::string csp_hash_of(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

// Returns the first header whose name matches exactly, with case counting, or nullopt when none
// does.
std::optional<std::string> header(const LocalResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The sources of one directive of a policy, or nothing when it is absent.
std::optional<std::vector<std::string>> directive(std::string_view policy, std::string_view name) {
  // Splits the policy on ';' and strips leading spaces from each part. Each part is split on
  // spaces, skipping empty words. If a part's first word equals name, the remaining words are
  // returned, and the first matching directive wins. For example, "default-src 'self'; object-src
  // 'none'" with "object-src" gives {"'none'"}, and a name that appears nowhere gives nullopt.
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < part.size()) {
      auto space = part.find(' ', at);
      if (space == std::string_view::npos) space = part.size();
      if (space > at) words.emplace_back(part.substr(at, space - at));
      // Stepping past the space can take at beyond the end of the part, which simply ends the
      // loop.
      at = space + 1;
    }
    if (!words.empty() && words.front() == name) return std::vector<std::string>(words.begin() + 1, words.end());
    start = end + 1;
  }
  return std::nullopt;
}

class LocalOriginPolicy : public ::testing::Test {
 protected:
  // libsodium must initialise before crypto_hash_sha256 is used. A negative result means it
  // failed; 0 and 1 both mean it is ready.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  // The manifest built from the connection-screen bundle supplies the files that serve_local_file
  // answers with.
  const AppManifest manifest_ = manifest::build_app_manifest(manifest::connection_screen_bundle());
};

// The hash is taken from the bytes actually served for shell.js, so the test follows whatever
// script ships. Each page checked, including the root and the stylesheet, must list 'self' and
// that hash as its only script sources.
TEST_F(LocalOriginPolicy, ThePagesPolicyAdmitsTheShippedScriptByItsHash) {
  const LocalResponse script = serve_local_file(manifest_, "kelo://localhost/shell.js");
  ASSERT_EQ(script.status, 200);
  const std::string hash = csp_hash_of(script.body);

  for (std::string_view url : {"kelo://localhost/index.html", "kelo://localhost/", "kelo://localhost/shell.css"}) {
    SCOPED_TRACE(std::string(url));
    const LocalResponse page = serve_local_file(manifest_, url);
    ASSERT_EQ(page.status, 200);
    const auto policy = header(page, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    const auto scripts = directive(*policy, "script-src");
    ASSERT_TRUE(scripts) << *policy;
    EXPECT_EQ(*scripts, (std::vector<std::string>{"'self'", hash})) << *policy;
    // The hash admits a script, never a style; the rest of the policy stays.
    EXPECT_EQ(directive(*policy, "style-src"), (std::vector<std::string>{"'self'"})) << *policy;
    EXPECT_EQ(directive(*policy, "object-src"), (std::vector<std::string>{"'none'"})) << *policy;
    EXPECT_EQ(directive(*policy, "frame-src"), (std::vector<std::string>{"'none'"})) << *policy;
    EXPECT_EQ(directive(*policy, "default-src"), (std::vector<std::string>{"'self'"})) << *policy;
    EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
  }
}

// A missing file, a different scheme, a different host and an unparseable address all get 404 and
// carry no Content-Security-Policy header.
TEST_F(LocalOriginPolicy, AddressesOutsideTheBundleGetNoPage) {
  for (std::string_view url : {"kelo://localhost/missing.html", "https://kelo.localhost/index.html",
                               "kelo://elsewhere/index.html", "not a url"}) {
    SCOPED_TRACE(std::string(url));
    const LocalResponse response = serve_local_file(manifest_, url);
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(header(response, "Content-Security-Policy"));
  }
}

}  // namespace
}  // namespace kelo::shell
