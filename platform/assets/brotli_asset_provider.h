// The runtime asset provider over an AssetBundle: exact-key lookup in the
// perfect-hash tables and Brotli decoding of the stored streams.
//
// Any thread may call the operations at once: the tables are constant and each
// decode works in its own buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/assets/asset_provider.h"

namespace kelo::assets {

// The provider owning a copy of `bundle` (the record only; the tables it
// points at are the caller's constants and must outlive the provider).
[[nodiscard]] std::unique_ptr<AssetProvider> make_asset_provider(AssetBundle bundle);

// The static operations table of such providers.
[[nodiscard]] const AssetProviderOps& asset_provider_ops() noexcept;

// Decodes one complete Brotli stream; nothing when it is damaged or ends early.
// Bytes after the end of the stream are not read.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_stored_bytes(
    std::span<const std::uint8_t> stored) noexcept;

}  // namespace kelo::assets
