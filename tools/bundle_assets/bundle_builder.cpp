#include "tools/bundle_assets/bundle_builder.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/base/try.h"

namespace kelo::tools {
namespace {

namespace fs = std::filesystem;

std::string describe(const fs::path& p, const std::error_code& ec) { return p.string() + ": " + ec.message(); }

Result<std::vector<std::uint8_t>, std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return unexpected(p.string() + ": cannot open");
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return unexpected(p.string() + ": read error");
  return bytes;
}

// splitmix64: a fixed sequence of candidate hash keys, so builds repeat.
std::uint64_t next_hash_key(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

inline constexpr std::uint64_t hash_key_seed = 0x6b656c6f2d617373ULL;
inline constexpr int max_hash_key_attempts = 64;
inline constexpr std::size_t keys_per_pair = 5;

// Tries one hash key; fills `layout` when every bucket finds a displacement.
bool try_layout(std::span<const std::string_view> keys, std::uint64_t hash_key, PerfectHashLayout& layout) {
  const std::size_t n = keys.size();
  const std::size_t pair_count = (n + keys_per_pair - 1) / keys_per_pair;
  const auto slots = static_cast<std::uint32_t>(n);

  std::vector<assets::KeyHashes> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(pair_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = assets::hash_key_bytes(hash_key, keys[i]);
    buckets[hashes[i].g % pair_count].push_back(i);
  }
  std::vector<std::size_t> order(pair_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest bucket first; ties by bucket number keep the result stable.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  std::vector<assets::DisplacementPair> pairs(pair_count);
  constexpr std::size_t free_slot = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> key_in_slot(n, free_slot);
  std::vector<std::uint32_t> tried(8);
  for (std::size_t b : order) {
    const std::vector<std::size_t>& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slots && !placed; ++d2) {
        const assets::DisplacementPair d{d1, d2};
        tried.clear();
        bool fits = true;
        for (std::size_t k : bucket) {
          const std::uint32_t s = assets::displaced_slot(hashes[k], d, slots);
          if (key_in_slot[s] != free_slot || std::find(tried.begin(), tried.end(), s) != tried.end()) {
            fits = false;
            break;
          }
          tried.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) key_in_slot[tried[j]] = bucket[j];
        pairs[b] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  layout.hash_key = hash_key;
  layout.pairs = std::move(pairs);
  layout.key_in_slot = std::move(key_in_slot);
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string hex64(std::uint64_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << v << "ULL";
  return out.str();
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string view_literal(std::string_view text) {
  return "std::string_view{" + cpp_string_literal(text, 64, " ") + ", " + std::to_string(text.size()) + "}";
}

}  // namespace

Result<std::vector<BundleFile>, std::string> read_bundle_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return unexpected(dir.string() + ": not a folder" + (ec ? " (" + ec.message() + ")" : ""));
  }
  std::vector<BundleFile> files;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return unexpected(describe(dir, ec));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return unexpected(describe(dir, ec));
    const fs::path& p = it->path();
    if (!it->is_regular_file(ec)) {
      if (ec) return unexpected(describe(p, ec));
      continue;
    }
    const fs::path relative = p.lexically_relative(dir);
    files.push_back(BundleFile{"/" + relative.generic_string(), KELO_TRY(read_file(p))});
  }
  if (ec) return unexpected(describe(dir, ec));
  std::sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) { return a.key < b.key; });
  return files;
}

Result<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
  if (keys.size() > std::numeric_limits<std::uint32_t>::max()) return unexpected(std::string("too many keys"));
  const std::set<std::string_view> distinct(keys.begin(), keys.end());
  if (distinct.size() != keys.size()) return unexpected(std::string("duplicate keys"));
  PerfectHashLayout layout;
  if (keys.empty()) return layout;  // no pairs: a table that holds nothing
  std::uint64_t state = hash_key_seed;
  for (int attempt = 0; attempt < max_hash_key_attempts; ++attempt) {
    if (try_layout(keys, next_hash_key(state), layout)) return layout;
  }
  return unexpected(std::string("no perfect-hash parameters found"));
}

Result<std::vector<std::uint8_t>, std::string> brotli_compress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) return unexpected(std::string("input too large for one Brotli stream"));
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                            &size, out.data()) != BROTLI_TRUE) {
    return unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

std::string csp_sha256_source(std::span<const std::uint8_t> data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + base64 + "'";
}

std::string cpp_string_literal(std::string_view bytes, std::size_t bytes_per_piece, std::string_view piece_separator) {
  static constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
      "!#$%&'()*+,-./:;<=>@[]^_`{|}~";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && bytes_per_piece != 0 && i % bytes_per_piece == 0) {
      out += '"';
      out += piece_separator;
      out += '"';
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (plain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // Always three octal digits, so a following digit never joins the escape.
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  out += '"';
  return out;
}

Result<std::string, std::string> generate_bundle_source(std::span<const BundleFile> given,
                                                        const BundleOptions& options) {
  // The output depends on the set of files only, not on the order given.
  std::vector<std::reference_wrapper<const BundleFile>> files(given.begin(), given.end());
  std::sort(files.begin(), files.end(), [](const BundleFile& a, const BundleFile& b) { return a.key < b.key; });

  const std::size_t split = options.function_name.rfind("::");
  const std::string ns = split == std::string::npos ? "" : options.function_name.substr(0, split);
  const std::string fn = split == std::string::npos ? options.function_name : options.function_name.substr(split + 2);
  if (!is_identifier(fn)) return unexpected("bad function name: " + options.function_name);
  for (std::size_t pos = 0; !ns.empty();) {
    const std::size_t next = ns.find("::", pos);
    if (!is_identifier(std::string_view(ns).substr(pos, next == std::string::npos ? next : next - pos))) {
      return unexpected("bad function name: " + options.function_name);
    }
    if (next == std::string::npos) break;
    pos = next + 2;
  }

  std::vector<std::string_view> keys;
  for (const BundleFile& f : files) keys.push_back(f.key);
  auto file_layout = build_perfect_hash(keys);
  if (!file_layout) return unexpected("file table: " + file_layout.error());

  std::string global_hash;
  if (!options.global_script_key.empty()) {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const BundleFile& f) { return f.key == options.global_script_key; });
    if (it == files.end()) return unexpected(options.global_script_key + " is not among the files");
    global_hash = csp_sha256_source(it->get().contents);
  }

  std::vector<std::string_view> pages;
  for (const std::string& page : options.page_keys) {
    const bool present = std::any_of(files.begin(), files.end(), [&](const BundleFile& f) { return f.key == page; });
    if (!present) return unexpected("page " + page + " is not among the files");
    pages.push_back(page);
  }
  auto page_layout = build_perfect_hash(pages);
  if (!page_layout) return unexpected("page table: " + page_layout.error());

  std::ostringstream out;
  out << "// Generated by bundle_assets. Do not edit.\n"
         "#include <cstdint>\n"
         "#include <span>\n"
         "#include <string_view>\n\n"
         "#include \"platform/assets/asset_bundle.h\"\n\n"
         "// The file bytes are long string literals; every compiler used here takes them.\n"
         "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n";
  const std::string ns_open = ns.empty() ? "" : "namespace " + ns + " {\n";
  const std::string ns_close = ns.empty() ? "" : "}  // namespace " + ns + "\n";
  out << ns_open << "kelo::assets::AssetBundle " << fn << "() noexcept;\n" << ns_close << "\n";
  out << "namespace {\n\n";

  std::vector<std::size_t> stored_size(files.size());
  for (std::size_t slot = 0; slot < file_layout->key_in_slot.size(); ++slot) {
    const BundleFile& f = files[file_layout->key_in_slot[slot]];
    auto stored = brotli_compress(f.contents);
    if (!stored) return unexpected(f.key + ": " + stored.error());
    stored_size[slot] = stored->size();
    out << "// " << cpp_string_literal(f.key, 0, "") << ": " << f.contents.size() << " bytes\n"
        << "constexpr unsigned char file_" << slot << "[] =\n    "
        << cpp_string_literal(as_chars(*stored), 48, "\n    ") << ";\n\n";
  }

  std::string files_view = "{}";
  if (!files.empty()) {
    out << "constexpr kelo::assets::AssetEntry files[] = {\n";
    for (std::size_t slot = 0; slot < file_layout->key_in_slot.size(); ++slot) {
      const BundleFile& f = files[file_layout->key_in_slot[slot]];
      out << "    {" << view_literal(f.key) << ", std::span<const std::uint8_t>{file_" << slot << ", "
          << stored_size[slot] << "}},\n";
    }
    out << "};\n"
           "constexpr kelo::assets::DisplacementPair file_pairs[] = {\n";
    for (const assets::DisplacementPair& d : file_layout->pairs) {
      out << "    {" << d.first << "u, " << d.second << "u},\n";
    }
    out << "};\n\n";
    files_view = "{" + hex64(file_layout->hash_key) + ", file_pairs, files}";
  }

  std::string global_view = "{}";
  if (!global_hash.empty()) {
    out << "constexpr kelo::assets::CspSourceHash global_hashes[] = {\n"
        << "    {kelo::assets::CspSourceKind::script, " << view_literal(global_hash) << "},\n};\n\n";
    global_view = "global_hashes";
  }

  std::string pages_view = "{}";
  if (!pages.empty()) {
    out << "constexpr kelo::assets::PageHashEntry pages[] = {\n";
    for (std::size_t k : page_layout->key_in_slot) out << "    {" << view_literal(pages[k]) << ", {}},\n";
    out << "};\n"
           "constexpr kelo::assets::DisplacementPair page_pairs[] = {\n";
    for (const assets::DisplacementPair& d : page_layout->pairs) {
      out << "    {" << d.first << "u, " << d.second << "u},\n";
    }
    out << "};\n\n";
    pages_view = "{" + hex64(page_layout->hash_key) + ", page_pairs, pages}";
  }

  out << "}  // namespace\n\n"
      << ns_open << "kelo::assets::AssetBundle " << fn << "() noexcept {\n"
      << "  return kelo::assets::AssetBundle{" << files_view << ", " << global_view << ", " << pages_view << "};\n}\n"
      << ns_close;
  return out.str();
}

}  // namespace kelo::tools
