// KELO_TRY: a failed Result returns its error from the enclosing function,
// a good one yields its value, and the expression is evaluated once.
#include "platform/base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo {
namespace {

struct Error {
  std::string what;
};

// Records each step it reaches, so the tests can see which calls ran after a failure.
struct Calls {
  std::vector<std::string> log;

  Result<int, Error> number(int n) {
    log.push_back("number " + std::to_string(n));
    // Only negative numbers fail.
    if (n < 0) return unexpected(Error{"negative"});
    return n;
  }
  Result<void, Error> check(int n) {
    log.push_back("check " + std::to_string(n));
    // Only a sum of exactly 3 fails, which lets a case reach the void step and fail there.
    if (n == 3) return unexpected(Error{"three"});
    return {};
  }
  // Returns a move-only value, so using it through KELO_TRY needs a move.
  Result<std::unique_ptr<int>, Error> owned(int n) {
    if (n == 0) return unexpected(Error{"zero"});
    return std::make_unique<int>(n);
  }

  Result<int, Error> sum_then_check(int a, int b) {
    // If `number(a)` fails, its error is returned here and `number(b)` is never called.
    const int x = KELO_TRY(number(a));
    const int y = KELO_TRY(number(b));
    // On a `Result<void>`, KELO_TRY is used only as a statement for its early return.
    KELO_TRY(check(x + y));
    log.push_back("done");
    return x + y;
  }
  // For example, `nested(15)` gives 15, then `number(5)` gives 5, times 2 is 10. `nested(5)` feeds
  // -5 to the outer call, which fails "negative".
  Result<int, Error> nested(int n) { return KELO_TRY(number(KELO_TRY(number(n)) - 10)) * 2; }
  Result<void, Error> take_owned(int n) {
    std::unique_ptr<int> p = KELO_TRY(owned(n));
    log.push_back("owned " + std::to_string(*p));
    return {};
  }
};

TEST(Try, YieldsValuesAndForwardsTheFirstError) {
  struct Case {
    const char* name;
    int a;
    int b;
    std::optional<int> value;
    std::string error;
    std::vector<std::string> log;
  };
  // For 1 and 2 the sum is 3, so the check fails with "three" and "done" is never logged.
  const Case cases[] = {
      {"both good", 1, 1, 2, "", {"number 1", "number 1", "check 2", "done"}},
      {"first fails, second never runs", -1, 1, std::nullopt, "negative", {"number -1"}},
      {"second fails", 1, -2, std::nullopt, "negative", {"number 1", "number -2"}},
      {"void step fails", 1, 2, std::nullopt, "three", {"number 1", "number 2", "check 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    auto r = calls.sum_then_check(c.a, c.b);
    EXPECT_EQ(calls.log, c.log);
    if (c.value) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().what, c.error);
    }
  }
}

TEST(Try, NestsAndMovesMoveOnlyValues) {
  Calls calls;
  EXPECT_EQ(calls.nested(15).value(), 10);
  EXPECT_EQ(calls.nested(5).error().what, "negative");
  EXPECT_TRUE(calls.take_owned(4));
  EXPECT_EQ(calls.take_owned(0).error().what, "zero");
  // The last log line is still "owned 4" because `take_owned(0)` fails before it logs.
  EXPECT_EQ(calls.log.back(), "owned 4");
}

TEST(Try, ConvertsTheErrorToTheCallersType) {
  // The inner error type is `const char*` and the caller's is `std::string`, so the macro must
  // convert it.
  auto forward = [](bool fail) -> Result<void, std::string> {
    auto inner = [fail]() -> Result<int, const char*> {
      if (fail) return unexpected("inner failed");
      return 1;
    };
    KELO_TRY(inner());
    return {};
  };
  EXPECT_TRUE(forward(false));
  EXPECT_EQ(forward(true).error(), "inner failed");
}

}  // namespace
}  // namespace kelo
