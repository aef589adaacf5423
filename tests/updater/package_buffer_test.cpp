// The package buffer's growth and what the download keeps of a response, fed
// with heads and chunks directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/updater/download.h"

namespace kelo::updater {
namespace {

// Byte i is (i + offset) mod 256. Chunks sent with offset equal to the bytes already sent join up
// to exactly pattern(total), so the whole content is checked in one comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t offset = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i + offset) % 256);
  return out;
}

std::vector<std::uint8_t> contents(const PackageBuffer& b) { return {b.bytes().begin(), b.bytes().end()}; }

// The Content-Length text is sent as given, so malformed values reach the receiver unchanged.
http::HttpResponseHead head(std::uint16_t status, std::optional<std::string> content_length) {
  http::HttpResponseHead h;
  h.status = status;
  if (content_length) h.headers.append("Content-Length", *content_length);
  return h;
}

TEST(PackageBuffer, GrowthRule) {
  struct Case {
    const char* name;
    std::size_t capacity, length, incoming, expected;
  };
  // Every row fits max(length + incoming, 2 × capacity, 8) when the chunk does not fit, and no
  // change when it does. For example, 100 full taking 300 needs 400, above 200, giving 400; 7 of 8
  // taking 2 needs 9, giving 16. Near the top, doubling SIZE_MAX / 2 + 1 would overflow, so the
  // result is clamped to SIZE_MAX.
  const Case cases[] = {
      {"first chunk of 3", 0, 0, 3, 8},   {"first chunk of 100", 0, 0, 100, 100},
      {"full 8 takes 3", 8, 8, 3, 16},    {"full 100 takes 300", 100, 100, 300, 400},
      {"fits: unchanged", 16, 10, 6, 16}, {"empty chunk", 0, 0, 0, 0},
      {"one byte over", 8, 7, 2, 16},     {"no overflow near the top", SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1, 1, SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grown_capacity(c.capacity, c.length, c.incoming), c.expected);
  }
}

// Capacities traced: 3 bytes give 8; 5 more fill it exactly; 3 more need 11 and double to 16; an
// empty chunk changes nothing; 100 more need 111, above 32, so the capacity becomes exactly 111.
TEST(PackageBuffer, GrowsAtMostOncePerChunkAndKeepsTheBytes) {
  PackageBuffer b;
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  ASSERT_EQ(b.append(pattern(3)), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 8u);
  ASSERT_EQ(b.append(pattern(5, 3)), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 8u);  // exactly full
  ASSERT_EQ(b.append(pattern(3, 8)), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 16u);
  ASSERT_EQ(b.append(std::span<const std::uint8_t>()), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 16u);
  ASSERT_EQ(b.append(pattern(100, 11)), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 111u);
  EXPECT_EQ(contents(b), pattern(111));

  // Moving leaves the source with size 0 and capacity 0.
  PackageBuffer moved(std::move(b));
  EXPECT_EQ(contents(moved), pattern(111));
  EXPECT_EQ(b.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(b.capacity(), 0u);
}

// With a limit of 40, chunks of 3, 5, 8 and 16 give capacities 8, 8, 16 and 32, and a total of 32
// bytes.
TEST(PackageBuffer, TheLimitBoundsBytesAndCapacity) {
  PackageBuffer b(40);
  for (std::size_t n : {3, 5, 8, 16}) ASSERT_EQ(b.append(pattern(n, b.size())), PackageBuffer::Append::done);
  EXPECT_EQ(b.size(), 32u);
  EXPECT_EQ(b.capacity(), 32u);
  // The rule says 64; there is never a use for more than the limit.
  ASSERT_EQ(b.append(pattern(1, 32)), PackageBuffer::Append::done);
  EXPECT_EQ(b.capacity(), 40u);
  ASSERT_EQ(b.append(pattern(7, 33)), PackageBuffer::Append::done);
  EXPECT_EQ(b.size(), 40u);
  // Past the limit nothing of the chunk is taken, and what came before stays.
  EXPECT_EQ(b.append(pattern(1, 40)), PackageBuffer::Append::over_limit);
  EXPECT_EQ(b.append(std::span<const std::uint8_t>()), PackageBuffer::Append::done);
  EXPECT_EQ(contents(b), pattern(40));
  EXPECT_EQ(b.capacity(), 40u);

  // 4 + 7 = 11 exceeds 10, so the whole chunk is refused and the capacity stays 8: the limit check
  // comes before any growth.
  PackageBuffer partly(10);
  ASSERT_EQ(partly.append(pattern(4)), PackageBuffer::Append::done);
  EXPECT_EQ(partly.append(pattern(7, 4)), PackageBuffer::Append::over_limit);
  EXPECT_EQ(contents(partly), pattern(4));
  EXPECT_EQ(partly.capacity(), 8u);
}

// The capacities after each chunk are the same whatever length the server
// announces: the announced length reserves nothing.
TEST(PackageReceiver, CapacitiesFollowTheChunksNotTheAnnouncedLength) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::vector<std::size_t> capacities;
  };
  // A chunk above twice the capacity: 8 + 100 needs 108, above 16, giving 108; one more byte then
  // doubles it to 216.
  const Case cases[] = {
      {"first chunk of 3, then doubling", {3, 5, 3, 5, 1, 15, 1, 31}, {8, 8, 16, 16, 32, 32, 64, 64}},
      {"first chunk of 100, then 300", {100, 300}, {100, 400}},
      {"a chunk above twice the capacity", {8, 100, 1}, {8, 108, 216}},
      {"empty chunks append nothing", {0, 3, 0, 5, 0}, {0, 8, 8, 8, 8}},
      {"one byte at a time", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {8, 8, 8, 8, 8, 8, 8, 8, 16}},
  };
  // None, the body's own size, far more, less, unreadable, the limit itself.
  const auto announced = [](std::size_t total) {
    return std::vector<std::optional<std::string>>{std::nullopt, std::to_string(total), "400000000", "0", "1",
                                                   "-1",         "+536870912"};
  };
  for (const auto& c : cases) {
    std::size_t total = 0;
    for (std::size_t n : c.chunks) total += n;
    for (const auto& length : announced(total)) {
      SCOPED_TRACE(std::string(c.name) + ", Content-Length " + length.value_or("none"));
      // 512 << 20 = 536870912, the same value as the "+536870912" announcement, so that value sits
      // exactly at the limit.
      PackageReceiver receiver(std::uint64_t{512} << 20);
      ASSERT_EQ(receiver.on_head(head(200, length)), http::BodyAction::read);
      // Right after the head nothing is reserved, whatever length was announced.
      EXPECT_EQ(receiver.received().package.capacity(), 0u);
      std::vector<std::size_t> capacities;
      std::size_t sent = 0;
      for (std::size_t n : c.chunks) {
        ASSERT_TRUE(receiver.on_chunk(pattern(n, sent)));
        sent += n;
        capacities.push_back(receiver.received().package.capacity());
      }
      EXPECT_EQ(capacities, c.capacities);
      EXPECT_EQ(receiver.refusal(), PackageReceiver::Refusal::none);
      const DownloadedPackage package = receiver.take();
      EXPECT_EQ(contents(package.package), pattern(total));
    }
  }
}

TEST(PackageReceiver, TheHead) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::optional<std::string> content_length;
    http::BodyAction action;
    PackageReceiver::Refusal refusal;
    std::optional<std::uint64_t> length;
  };
  using R = PackageReceiver::Refusal;
  // Only status 200–299 reads the body, and only then is Content-Length kept. Above the limit the
  // body is discarded and too_large is reported, with the announced length still recorded, up to
  // UINT64_MAX. "1,2" cannot be read, so it counts as no announcement.
  const Case cases[] = {
      {"200, none announced", 200, std::nullopt, http::BodyAction::read, R::none, std::nullopt},
      {"299", 299, "5", http::BodyAction::read, R::none, 5},
      {"announced at the limit", 200, "1000", http::BodyAction::read, R::none, 1000},
      {"announced one over", 200, "1001", http::BodyAction::discard, R::too_large, 1001},
      {"announced far over", 200, "18446744073709551615", http::BodyAction::discard, R::too_large, UINT64_MAX},
      {"unreadable: none", 200, "1,2", http::BodyAction::read, R::none, std::nullopt},
      {"404: body unread", 404, "1", http::BodyAction::discard, R::none, std::nullopt},
      {"300: body unread", 300, std::nullopt, http::BodyAction::discard, R::none, std::nullopt},
      {"199: body unread", 199, std::nullopt, http::BodyAction::discard, R::none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageReceiver receiver(1000);
    EXPECT_EQ(receiver.on_head(head(c.status, c.content_length)), c.action);
    EXPECT_EQ(receiver.refusal(), c.refusal);
    EXPECT_EQ(receiver.received().content_length, c.length);
    EXPECT_EQ(receiver.received().package.capacity(), 0u);
  }
}

TEST(PackageReceiver, ABodyAtTheLimitFitsAndOneByteMoreIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    bool fits;
  };
  // A limit of 1000: the doubling from 3 reaches 1024, above it.
  const Case cases[] = {
      {"exactly the limit, growth capped", {3, 5, 8, 16, 32, 64, 128, 256, 488}, true},
      {"the limit in one chunk", {1000}, true},
      {"one byte over in the last chunk", {3, 5, 8, 16, 32, 64, 128, 256, 489}, false},
      {"one byte over after the limit", {1000, 1}, false},
      {"one chunk over", {1001}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageReceiver receiver(1000);
    ASSERT_EQ(receiver.on_head(head(200, std::nullopt)), http::BodyAction::read);
    bool stopped = false;
    std::size_t taken = 0;
    for (std::size_t n : c.chunks) {
      // taken counts only accepted chunks, so the final content check proves a refused chunk added
      // nothing.
      if (!receiver.on_chunk(pattern(n, taken))) {
        stopped = true;
        break;
      }
      taken += n;
    }
    EXPECT_EQ(stopped, !c.fits);
    EXPECT_EQ(receiver.refusal(), c.fits ? PackageReceiver::Refusal::none : PackageReceiver::Refusal::too_large);
    // The capacity never goes above the limit, even when the doubling rule asks for more.
    EXPECT_LE(receiver.received().package.capacity(), 1000u);
    EXPECT_EQ(contents(receiver.received().package), pattern(taken));
  }
}

}  // namespace
}  // namespace kelo::updater
