/*
 * Turns a key into a candidate slot: SipHash-1-3-128 keyed (0, hash_key) yields g, f1 and f2, g
 * picks a displacement pair and displaced_slot places the key among the entries.
 */
#include "platform/assets/perfect_hash_table.h"

#include <limits>

namespace kelo::assets {

KeyHashes hash_key_bytes(std::uint64_t hash_key, std::string_view key) noexcept {
  const SipHash128 h = sip_hash_1_3_128(0, hash_key, key);
  return KeyHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                   static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> candidate_slot(std::uint64_t hash_key, std::span<const DisplacementPair> pairs,
                                          std::size_t entry_count, std::string_view key) noexcept {
  // Slots are computed in 32 bits; a larger table cannot have been built.
  if (pairs.empty() || entry_count == 0 || entry_count > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const KeyHashes h = hash_key_bytes(hash_key, key);
  // With 8 pairs and g = 21, the pair at index 5 is used.
  const DisplacementPair d = pairs[h.g % pairs.size()];
  return displaced_slot(h, d, static_cast<std::uint32_t>(entry_count));
}

}  // namespace kelo::assets
