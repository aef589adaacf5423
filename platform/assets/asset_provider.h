// The asset provider: a copy of an AssetBundle together with its table of four
// operations. The shell's page server reads embedded files through it.
//
// The tables are constant and the operations keep no state, so any thread may
// call them at once. Everything returned as a view borrows from the constant
// tables and stays valid for the life of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/assets/asset_bundle.h"

namespace kelo::assets {

// The global hashes followed by one page's hashes, without copying either.
class CspSourceHashes {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CspSourceHash;
    using difference_type = std::ptrdiff_t;
    using pointer = const CspSourceHash*;
    using reference = const CspSourceHash&;

    Iterator() = default;
    reference operator*() const noexcept { return (*owner_)[index_]; }
    pointer operator->() const noexcept { return &(*owner_)[index_]; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.index_ == b.index_; }

   private:
    friend class CspSourceHashes;
    Iterator(const CspSourceHashes* owner, std::size_t index) : owner_(owner), index_(index) {}
    const CspSourceHashes* owner_ = nullptr;
    std::size_t index_ = 0;
  };

  CspSourceHashes() = default;
  CspSourceHashes(std::span<const CspSourceHash> global, std::span<const CspSourceHash> page) noexcept
      : global_(global), page_(page) {}

  [[nodiscard]] std::size_t size() const noexcept { return global_.size() + page_.size(); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  // Precondition: i < size().
  const CspSourceHash& operator[](std::size_t i) const noexcept {
    return i < global_.size() ? global_[i] : page_[i - global_.size()];
  }
  [[nodiscard]] Iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] Iterator end() const noexcept { return {this, size()}; }

 private:
  std::span<const CspSourceHash> global_;
  std::span<const CspSourceHash> page_;
};

// The operations, in this slot order. Each receives the provider's bundle.
struct AssetProviderOps {
  // Set-up before the first read.
  void (*prepare_bundled_files)(const AssetBundle& bundle) noexcept;
  // A new buffer with the decoded file whose key has exactly these bytes; nothing
  // when no entry has the key or its stream is damaged or truncated. Each call
  // decodes afresh. Running out of memory aborts the process.
  std::optional<std::vector<std::uint8_t>> (*read_bundled_file)(const AssetBundle& bundle,
                                                                std::string_view key) noexcept;
  // Every entry, key and still-compressed bytes, in slot order.
  std::span<const AssetEntry> (*list_bundled_files)(const AssetBundle& bundle) noexcept;
  // The global hashes, then those the page table lists for this page key.
  CspSourceHashes (*script_hashes_for_page)(const AssetBundle& bundle, std::string_view page_key) noexcept;
};

struct AssetProvider {
  AssetBundle bundle;
  const AssetProviderOps* ops = nullptr;  // static; never null in a made provider

  void prepare_bundled_files() const noexcept { ops->prepare_bundled_files(bundle); }
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_bundled_file(std::string_view key) const noexcept {
    return ops->read_bundled_file(bundle, key);
  }
  [[nodiscard]] std::span<const AssetEntry> list_bundled_files() const noexcept {
    return ops->list_bundled_files(bundle);
  }
  [[nodiscard]] CspSourceHashes script_hashes_for_page(std::string_view page_key) const noexcept {
    return ops->script_hashes_for_page(bundle, page_key);
  }
};

}  // namespace kelo::assets
