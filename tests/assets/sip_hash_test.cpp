#include "platform/assets/sip_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kelo::assets {
namespace {

// Key 00 01 .. 0f and message 00 01 .. (n-1), as in the reference vectors.
constexpr std::uint64_t k0 = 0x0706050403020100ULL;
constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;

std::string counting_message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

// The published SipHash-2-4 values pin down the shared rounds, padding and
// finalisation; the 1-3 variant differs only in the round counts.
TEST(SipHash, ReferenceVectorsOfTwoFour) {
  struct Case {
    const char* name;
    std::size_t length;
    std::uint64_t h64;
  };
  const Case cases[] = {
      {"empty", 0, 0x726fdb47dd0e0e31ULL},
      {"one byte", 1, 0x74f839c593dc67fdULL},
      {"fifteen bytes (paper example)", 15, 0xa129ca6149be45e5ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((sip_hash_64<2, 4>(k0, k1, counting_message(c.length))), c.h64);
  }
  const SipHash128 empty128 = sip_hash_128<2, 4>(k0, k1, "");
  EXPECT_EQ(empty128.h1, 0xe6a825ba047f81a3ULL);  // bytes a3 81 7f 04 ba 25 a8 e6
  EXPECT_EQ(empty128.h2, 0x930255c71472f66dULL);  // bytes 6d f6 72 14 c7 55 02 93
}

// Values of an independent implementation of the algorithm's description,
// which also reproduces every SipHash-2-4 value above. Lengths around the
// 8-byte block boundary exercise the tail and length byte.
TEST(SipHash, OneThree128Vectors) {
  struct Case {
    const char* name;
    std::size_t length;
    SipHash128 expected;
  };
  const Case cases[] = {
      {"empty", 0, {0xbea58827b2bc7ee7ULL, 0x013030dd6adb62fdULL}},
      {"1 byte", 1, {0xa8edd36004376ffcULL, 0x63f02f2bcc73055eULL}},
      {"7 bytes", 7, {0xc3e0aaf223b98410ULL, 0x77ab4808c82e2fa6ULL}},
      {"one block", 8, {0xb4dae3d5e1fe12aaULL, 0x99c7f935ab164f72ULL}},
      {"block and a byte", 9, {0x9439f32c04b8dd81ULL, 0x427c1394000e72f4ULL}},
      {"15 bytes", 15, {0x6c52bdb205557ec1ULL, 0x09017e1eeccd2129ULL}},
      {"two blocks", 16, {0xeb8e511557d9a8d0ULL, 0x93179e3df8b013b5ULL}},
      {"63 bytes", 63, {0x6f42fe4ee300584cULL, 0xad6052a70a6b9f07ULL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SipHash128 h = sip_hash_1_3_128(k0, k1, counting_message(c.length));
    EXPECT_EQ(h.h1, c.expected.h1);
    EXPECT_EQ(h.h2, c.expected.h2);
  }
}

TEST(SipHash, TableKeyingUsesZeroThenHashKey) {
  const SipHash128 h = sip_hash_1_3_128(0, 0x25543c529f98ddd2ULL, "/index.html");
  EXPECT_EQ(h.h1, 0x56e5f82c18534dc6ULL);
  EXPECT_EQ(h.h2, 0x1141aeb2aac1435aULL);
}

TEST(SipHash, UsableAtCompileTime) { static_assert((sip_hash_64<2, 4>(k0, k1, "")) == 0x726fdb47dd0e0e31ULL); }

}  // namespace
}  // namespace kelo::assets
