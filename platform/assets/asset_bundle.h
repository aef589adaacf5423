// The record of the embedded files: views of three constant tables made at
// build time (tools/bundle_assets). The record owns none of the data it refers
// to; copying or dropping it touches nothing else.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/assets/perfect_hash_table.h"

namespace kelo::assets {

enum class CspSourceKind : std::uint8_t { script, style };

// A ready-made policy source expression, "'sha256-<Base64>'" (53 characters).
struct CspSourceHash {
  CspSourceKind kind = CspSourceKind::script;
  std::string_view source;
};

// One file: key "/" + relative path with "/" separators; bytes one complete
// Brotli stream (RFC 7932) whose decoded form is the file.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

// A page's own policy hashes, added after the global ones.
struct PageHashEntry {
  std::string_view key;
  std::span<const CspSourceHash> hashes;
};

struct AssetBundle {
  PerfectHashTable<AssetEntry> files;
  std::span<const CspSourceHash> global_hashes;  // apply to every page
  PerfectHashTable<PageHashEntry> page_hashes;
};

}  // namespace kelo::assets
