/*
 * Fills the four slots of the provider operations table with functions over an AssetBundle.
 * Lookups go through the bundle's perfect-hash tables, and a read hands the stored stream it finds
 * to decode_stored_bytes. The table is one constexpr object, so every provider made here shares
 * these operations and differs only in its bundle copy. Preparation does nothing, so reads need no
 * earlier call.
 */
#include "platform/assets/brotli_asset_provider.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstddef>
#include <exception>

namespace kelo::assets {
namespace {

// Input reaches the decoder at most this many bytes per call; a 10000-byte stream is fed as 4096,
// 4096 and 1808.
inline constexpr std::size_t input_piece_size = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

void prepare_bundled_files(const AssetBundle&) noexcept {}

std::optional<std::vector<std::uint8_t>> read_bundled_file(const AssetBundle& bundle, std::string_view key) noexcept {
  const AssetEntry* entry = bundle.files.find(key);
  if (entry == nullptr) return std::nullopt;
  return decode_stored_bytes(entry->bytes);
}

std::span<const AssetEntry> list_bundled_files(const AssetBundle& bundle) noexcept { return bundle.files.entries; }

CspSourceHashes script_hashes_for_page(const AssetBundle& bundle, std::string_view page_key) noexcept {
  const PageHashEntry* page = bundle.page_hashes.find(page_key);
  // An unknown page key still yields the global hashes, with an empty page part.
  return {bundle.global_hashes, page != nullptr ? page->hashes : std::span<const CspSourceHash>{}};
}

constexpr AssetProviderOps provider_ops{
    prepare_bundled_files,
    read_bundled_file,
    list_bundled_files,
    script_hashes_for_page,
};

}  // namespace

std::unique_ptr<AssetProvider> make_asset_provider(AssetBundle bundle) {
  return std::make_unique<AssetProvider>(AssetProvider{bundle, &provider_ops});
}

const AssetProviderOps& asset_provider_ops() noexcept { return provider_ops; }

// noexcept: a failed allocation ends the process, as it should here.
std::optional<std::vector<std::uint8_t>> decode_stored_bytes(std::span<const std::uint8_t> stored) noexcept {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) std::terminate();

  // Starts as large as the stored stream, and at least one byte so out.data() points into a
  // buffer; each NEEDS_MORE_OUTPUT doubles it, e.g. 100, 200, 400.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 1));
  std::size_t produced = 0;
  std::size_t fed = 0;
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = 0;
  for (;;) {
    if (avail_in == 0 && fed < stored.size()) {
      next_in = stored.data() + fed;
      avail_in = std::min(input_piece_size, stored.size() - fed);
      fed += avail_in;
    }
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The total written is recomputed from next_out after every call, because a resize may have
    // moved the buffer.
    produced = static_cast<std::size_t>(next_out - out.data());
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // More input is wanted but every stored byte has been given, so the stream ends early.
        if (avail_in == 0 && fed == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace kelo::assets
