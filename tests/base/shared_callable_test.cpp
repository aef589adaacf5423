// The shared callable: copies share one callable, its clean-up runs once
// when the last copy goes, from whichever thread that is.
#include "platform/base/shared_callable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kelo {
namespace {

using Hook = SharedCallable<void()>;

TEST(SharedCallable, LastReleaseRunsCleanUpOnceAcrossThreads) {
  std::atomic<int> calls = 0, releases = 0;
  std::optional<Hook> hook(
      std::in_place, [&calls] { ++calls; }, [&releases] { ++releases; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([copy = *hook]() mutable {
      for (int j = 0; j < 100; ++j) copy();
      copy = Hook();
    });
  hook.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 800);
  EXPECT_EQ(releases, 1);
}

TEST(SharedCallable, CopiesShareOneCallable) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  Hook a([p = std::move(owned)] { (void)p; });
  Hook b = a;
  EXPECT_TRUE(a.shares_with(b));
  EXPECT_EQ(a.use_count(), 2);
  a = Hook();
  EXPECT_FALSE(watch.expired());
  b = Hook();
  EXPECT_TRUE(watch.expired());  // the captured state went with the last reference
}

TEST(SharedCallable, PassesArgumentsAndReturnsTheResult) {
  const SharedCallable<int(int, const std::vector<int>&)> add(
      [](int a, const std::vector<int>& b) { return a + static_cast<int>(b.size()); });
  EXPECT_EQ(add(2, {1, 2, 3}), 5);
  EXPECT_FALSE(Hook());
  EXPECT_TRUE(add);
}

}  // namespace
}  // namespace kelo
