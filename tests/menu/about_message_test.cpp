/*
 * Checks the about message. It must be exactly four lines joined by bare line feeds, with no
 * carriage return and no line feed at the end. The first line is the product name followed by the
 * version taken from the package details, and the last names the service host from the build
 * configuration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/semver/semver.h"
#include "src/app/setup.h"

namespace {

// Splits on every '\n' and keeps empty pieces, so a blank line becomes an empty element and a
// trailing feed would add one more. "a\n\nb" gives three lines, and "" gives one empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

TEST(AboutMessage, IsFourLinesWithThePackageVersionAndTheServiceHost) {
  const std::string message = kelo::app::about_message();
  EXPECT_EQ(message.find('\r'), std::string::npos);
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n') << "no line feed at the end";

  const auto lines = split_lines(message);
  ASSERT_EQ(lines.size(), 4u) << message;
  EXPECT_EQ(lines[0], "Kelo Desktop 0.1.1");
  EXPECT_EQ(lines[0], "Kelo Desktop " + kelo::semver::to_string(kelo::manifest::package_details().version))
      << "the version comes from the package details";
  EXPECT_EQ(lines[1], "Your little keeper of everything.");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Connected to " + std::string(kelo::build_config::service_host));
}

}  // namespace
