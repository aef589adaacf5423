// A read-only perfect-hash table over constant data: a hash key, displacement
// pairs and the entries in slot order ("hash, displace"). Tables are built
// ahead of time by tools/bundle_assets; lookups here never allocate.
//
// Views only: a table refers to constant data and owns none of it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/assets/sip_hash.h"

namespace kelo::assets {

struct DisplacementPair {
  std::uint32_t first = 0;   // d1, multiplies f1
  std::uint32_t second = 0;  // d2, added
  friend bool operator==(const DisplacementPair&, const DisplacementPair&) = default;
};

// The three numbers a key contributes to the lookup.
struct KeyHashes {
  std::uint32_t g = 0;   // upper half of h1: picks the displacement pair
  std::uint32_t f1 = 0;  // lower half of h1
  std::uint32_t f2 = 0;  // lower half of h2
};

// SipHash-1-3-128 of the key's bytes as they are, keyed (0, hash_key).
[[nodiscard]] KeyHashes hash_key_bytes(std::uint64_t hash_key, std::string_view key) noexcept;

// The slot of a key with the given pair, among `entry_count` slots (> 0):
// (d2 + f1 * d1 + f2) in wrapping 32-bit arithmetic, modulo the count.
[[nodiscard]] constexpr std::uint32_t displaced_slot(const KeyHashes& h, DisplacementPair d,
                                                     std::uint32_t entry_count) noexcept {
  const std::uint32_t mixed = d.second + h.f1 * d.first + h.f2;
  return mixed % entry_count;
}

// The slot a key would occupy, or nothing when the table has no pairs or no
// entries (such a table holds nothing). Does not compare keys.
[[nodiscard]] std::optional<std::size_t> candidate_slot(std::uint64_t hash_key, std::span<const DisplacementPair> pairs,
                                                        std::size_t entry_count, std::string_view key) noexcept;

// Entry must have a `std::string_view key` member.
template <typename Entry>
struct PerfectHashTable {
  std::uint64_t hash_key = 0;
  std::span<const DisplacementPair> pairs;
  std::span<const Entry> entries;

  // The entry whose key has exactly these bytes, or null.
  [[nodiscard]] const Entry* find(std::string_view key) const noexcept {
    const std::optional<std::size_t> slot = candidate_slot(hash_key, pairs, entries.size(), key);
    if (!slot) return nullptr;
    const Entry& entry = entries[*slot];
    return entry.key == key ? &entry : nullptr;
  }
};

}  // namespace kelo::assets
