// SipHash (Aumasson and Bernstein, "SipHash: a fast short-input PRF", 2012),
// with the round counts as template parameters. The embedded-file tables use
// SipHash-1-3 with its 128-bit output.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelo::assets {

// The two 64-bit halves of a 128-bit SipHash output: h1 is the value of the
// first finalisation, h2 of the second. In the reference byte output h1 comes
// first, each half little-endian.
struct SipHash128 {
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

enum class SipOutput { bits64, bits128 };

namespace detail {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  static constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  // clang-format off
  constexpr void round() noexcept {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  // clang-format on
  constexpr std::uint64_t sum() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

template <int CRounds, int DRounds, SipOutput Output>
constexpr SipHash128 sip_hash(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  if constexpr (Output == SipOutput::bits128) s.v1 ^= 0xee;

  auto compress = [&s](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < CRounds; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t n = data.size();
  std::size_t pos = 0;
  for (; pos + 8 <= n; pos += 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
      m |= std::uint64_t{static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)])} << (8 * i);
    }
    compress(m);
  }
  // Last block: the remaining bytes and the message length modulo 256 in the top byte.
  std::uint64_t last = std::uint64_t{n & 0xff} << 56;
  for (std::size_t i = 0; pos + i < n; ++i) {
    last |= std::uint64_t{static_cast<unsigned char>(data[pos + i])} << (8 * i);
  }
  compress(last);

  s.v2 ^= Output == SipOutput::bits128 ? 0xee : 0xff;
  for (int i = 0; i < DRounds; ++i) s.round();
  SipHash128 out;
  out.h1 = s.sum();
  if constexpr (Output == SipOutput::bits128) {
    s.v1 ^= 0xdd;
    for (int i = 0; i < DRounds; ++i) s.round();
    out.h2 = s.sum();
  }
  return out;
}

}  // namespace detail

// SipHash-c-d with 64-bit output; k0 and k1 are the key's two little-endian halves.
template <int CRounds, int DRounds>
constexpr std::uint64_t sip_hash_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  return detail::sip_hash<CRounds, DRounds, SipOutput::bits64>(k0, k1, data).h1;
}

// SipHash-c-d with 128-bit output.
template <int CRounds, int DRounds>
constexpr SipHash128 sip_hash_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  return detail::sip_hash<CRounds, DRounds, SipOutput::bits128>(k0, k1, data);
}

// The hash of the embedded-file tables: SipHash-1-3, 128-bit output.
constexpr SipHash128 sip_hash_1_3_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  return sip_hash_128<1, 3>(k0, k1, data);
}

}  // namespace kelo::assets
