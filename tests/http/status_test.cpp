/*
 * Tests display_status_code, which writes "code reason" or "<unknown status code>" for codes with
 * no known phrase across the whole 16-bit range, including 0. It also tests is_success_status,
 * which is true for the 2xx cases and false for every other case shown.
 */
#include "platform/http/status.h"

#include <gtest/gtest.h>

namespace kelo::http {
namespace {

TEST(Status, DisplayTextAndAcceptance) {
  struct Case {
    std::uint16_t status;
    const char* text;
    bool success;
  };
  const Case cases[] = {
      {100, "100 Continue", false},
      {199, "199 <unknown status code>", false},
      {200, "200 OK", true},
      {204, "204 No Content", true},
      {299, "299 <unknown status code>", true},
      {300, "300 Multiple Choices", false},
      {304, "304 Not Modified", false},
      {404, "404 Not Found", false},
      {599, "599 <unknown status code>", false},
      {0, "0 <unknown status code>", false},
      {65535, "65535 <unknown status code>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(display_status_code(c.status), c.text);
    EXPECT_EQ(is_success_status(c.status), c.success);
  }
}

}  // namespace
}  // namespace kelo::http
