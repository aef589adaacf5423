// The pieces of the bundler, kept apart from its command line so they can be
// tested: reading a folder, compressing, hashing for the page policy, choosing
// perfect-hash parameters and writing the C++ tables.
//
// Deterministic: the same files give the same output bytes. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/perfect_hash_table.h"
#include "platform/base/result.h"

namespace kelo::tools {

struct BundleFile {
  std::string key;  // "/" + path relative to the folder, "/" between parts
  std::vector<std::uint8_t> contents;
};

// Every regular file below `dir` (symbolic links to files followed, to folders
// not), sorted by key bytes.
[[nodiscard]] Result<std::vector<BundleFile>, std::string> read_bundle_dir(const std::filesystem::path& dir);

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<assets::DisplacementPair> pairs;
  std::vector<std::size_t> key_in_slot;  // key_in_slot[slot] = index into the keys given
};

// Chooses a hash key and displacement pairs so that every key gets a slot of
// its own among keys.size() slots. Fails on duplicate keys, or when no
// parameters are found within the search limits.
[[nodiscard]] Result<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string_view> keys);

// One Brotli stream, quality 11.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> data);

// "'sha256-" + padded standard Base64 of SHA-256(data) + "'".
[[nodiscard]] std::string csp_sha256_source(std::span<const std::uint8_t> data);

struct BundleOptions {
  // Qualified name of the generated function returning the AssetBundle.
  std::string function_name = "kelo::manifest::connection_screen_bundle";
  // The script whose hash goes into the global list; empty for none.
  std::string global_script_key = "/shell.js";
  // Pages of the page-hash table, each with no page-specific hashes.
  std::vector<std::string> page_keys = {"/index.html"};
};

// The C++ source of the constant tables and the function.
[[nodiscard]] Result<std::string, std::string> generate_bundle_source(std::span<const BundleFile> files,
                                                                      const BundleOptions& options);

// A C++ string literal (one or more adjacent quoted pieces) with these bytes.
[[nodiscard]] std::string cpp_string_literal(std::string_view bytes, std::size_t bytes_per_piece,
                                             std::string_view piece_separator);

}  // namespace kelo::tools
