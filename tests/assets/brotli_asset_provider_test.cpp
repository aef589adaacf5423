/*
 * Tests the asset provider that decodes Brotli-compressed bundled files. Damaged or truncated
 * streams must give no value, and bytes after a complete stream must be ignored. The generated
 * fixture bundle must decode to the exact bytes on disk. CSP hashes must come back global first,
 * then the page's own, and the provider must still read after the bundle it was made from is
 * cleared. Hand-made bundles are laid out by the builder's perfect hash, so the provider finds
 * entries under the keys the tests chose.
 */
#include "platform/assets/brotli_asset_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/bundle_assets/bundle_builder.h"

namespace kelo::testing_fixture {
assets::AssetBundle fixture_bundle() noexcept;  // generated from the fixture folder
}

namespace kelo::assets {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A compression failure is recorded as a test failure and gives empty bytes, so the test keeps
// running.
Bytes compressed(const Bytes& data) {
  auto stored = tools::brotli_compress(data);
  EXPECT_TRUE(stored);
  return stored ? *stored : Bytes{};
}

// Letters from a fixed pseudo-random sequence: compresses poorly enough to need
// several input pieces.
Bytes long_text() {
  Bytes s;
  // The fixed seed makes every run produce the same 40000 letters; (x >> 16) % 26 picks one of 'a'
  // to 'z' from the upper bits.
  std::uint32_t x = 12345;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<std::uint8_t>('a' + (x >> 16) % 26));
  }
  return s;
}

// A bundle over hand-made entries, laid out by the real builder.
class HandBundle {
 public:
  // keys_ holds string_views into files_, so files_ must not change after construction;
  // key_in_slot gives, for each slot, the index of the file placed there.
  explicit HandBundle(std::vector<std::pair<std::string, Bytes>> files) : files_(std::move(files)) {
    for (const auto& f : files_) keys_.push_back(f.first);
    auto layout = tools::build_perfect_hash(keys_);
    EXPECT_TRUE(layout);
    // Entries are stored in slot order, so the entry at slot i is the one the hash sends its key
    // to.
    for (std::size_t k : layout->key_in_slot) entries_.push_back({files_[k].first, files_[k].second});
    pairs_ = layout->pairs;
    bundle_.files = {layout->hash_key, pairs_, entries_};
  }
  const assets::AssetBundle& bundle() const { return bundle_; }

 private:
  std::vector<std::pair<std::string, Bytes>> files_;
  std::vector<std::string_view> keys_;
  std::vector<assets::AssetEntry> entries_;
  std::vector<assets::DisplacementPair> pairs_;
  assets::AssetBundle bundle_;
};

TEST(AssetProvider, DamagedOrTruncatedStreamsGiveNothing) {
  const Bytes text = long_text();
  const Bytes good = compressed(text);
  ASSERT_GT(good.size(), 8192u);  // more than two input pieces
  struct Case {
    std::string name;
    Bytes stored;
  };
  const std::vector<Case> cases = {
      {"no bytes at all", {}},
      {"last byte missing", Bytes(good.begin(), good.end() - 1)},
      {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"header only", Bytes(good.begin(), good.begin() + 1)},
      {"reserved window size", {0x11}},
      {"reserved bit of a metadata block set", {0x1c, 0x00}},
      {"empty stream of a non-final block cut off", {0x0c}},
  };
  // Each damaged stream is bundled under "/" + its case name next to "/good", so both direct
  // decoding and lookup through the provider are checked.
  std::vector<std::pair<std::string, Bytes>> files = {{"/good", good}};
  for (const Case& c : cases) files.emplace_back("/" + c.name, c.stored);
  const HandBundle hand(files);
  const auto provider = make_asset_provider(hand.bundle());

  // The intact stream must decode to the original letters, which shows that the failures below
  // come from the damage and not from the bundle.
  EXPECT_EQ(provider->read_bundled_file("/good"), text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_stored_bytes(c.stored));
    EXPECT_FALSE(provider->read_bundled_file("/" + c.name));
  }
}

TEST(AssetProvider, StopsAtTheEndOfTheStream) {
  Bytes stored = compressed(bytes_of("hello"));
  // Four bytes are appended after a complete stream; decoding must stop at the stream's end and
  // return only "hello".
  stored.insert(stored.end(), {0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(decode_stored_bytes(stored), bytes_of("hello"));
}

// The fixture folder went through the real tool and compiler: odd names, an
// empty file and a file that decodes to hundreds of times its stored size.
TEST(AssetProvider, FixtureFilesDecodeToTheirBytes) {
  const auto provider = make_asset_provider(testing_fixture::fixture_bundle());
  const std::filesystem::path dir = KELO_FIXTURE_DIR;
  std::size_t on_disk = 0;
  // Each regular file is looked up as "/" plus its path relative to the folder with forward
  // slashes, for example "sub dir/a.txt" becomes "/sub dir/a.txt"; the final count check shows the
  // bundle holds no extra files.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++on_disk;
    const std::string key = "/" + e.path().lexically_relative(dir).generic_string();
    SCOPED_TRACE(key);
    const auto decoded = provider->read_bundled_file(key);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, read_file(e.path()));
  }
  EXPECT_EQ(provider->list_bundled_files().size(), on_disk);
}

TEST(AssetProvider, ScriptHashesAreGlobalThenThePagesOwn) {
  const auto provider = make_asset_provider(testing_fixture::fixture_bundle());
  const std::string expected = tools::csp_sha256_source(read_file(std::string(KELO_FIXTURE_DIR) + "/shell.js"));
  // A page without its own hashes, a non-page, a key without a leading slash and the empty string
  // must all get only the single global hash of shell.js.
  for (std::string_view page : {"/index.html", "/empty.txt", "/not-a-page.html", "index.html", ""}) {
    SCOPED_TRACE(std::string(page));
    const assets::CspSourceHashes hashes = provider->script_hashes_for_page(page);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes.begin()->kind, assets::CspSourceKind::script);
    EXPECT_EQ(hashes.begin()->source, expected);
  }
}

// A hand-made bundle with two global hashes and one page entry in a one-slot table; a page that is
// not in the table gets only the two global hashes.
TEST(AssetProvider, IteratesGlobalThenPageHashesInOrder) {
  const assets::CspSourceHash global[] = {{assets::CspSourceKind::script, "'sha256-g1'"},
                                          {assets::CspSourceKind::script, "'sha256-g2'"}};
  const assets::CspSourceHash page_own[] = {{assets::CspSourceKind::style, "'sha256-p1'"}};
  const assets::PageHashEntry pages[] = {{"/index.html", page_own}};
  const assets::DisplacementPair pairs[] = {{0, 0}};
  assets::AssetBundle bundle;
  bundle.global_hashes = global;
  bundle.page_hashes = {42, pairs, pages};
  const auto provider = make_asset_provider(bundle);

  std::vector<std::string_view> seen;
  // The page's own style hash is still returned here, after the globals and in order.
  for (const assets::CspSourceHash& h : provider->script_hashes_for_page("/index.html")) seen.push_back(h.source);
  EXPECT_EQ(seen, (std::vector<std::string_view>{"'sha256-g1'", "'sha256-g2'", "'sha256-p1'"}));
  EXPECT_EQ(provider->script_hashes_for_page("/other.html").size(), 2u);
  // No files: nothing to read or list, and nothing breaks.
  EXPECT_FALSE(provider->read_bundled_file("/index.html"));
  EXPECT_TRUE(provider->list_bundled_files().empty());
}

TEST(AssetProvider, KeepsItsOwnCopyOfTheRecord) {
  std::unique_ptr<assets::AssetProvider> provider;
  {
    // The temporary is cleared while the provider lives, so the later read succeeds only if the
    // provider keeps its own copy.
    assets::AssetBundle temporary = testing_fixture::fixture_bundle();
    provider = make_asset_provider(temporary);
    temporary = {};
  }
  provider->prepare_bundled_files();
  EXPECT_EQ(provider->read_bundled_file("/shell.js"), bytes_of("document.title = 'fixture';\n"));
}

TEST(AssetProvider, ConcurrentReadsAgree) {
  const auto provider = make_asset_provider(testing_fixture::fixture_bundle());
  const auto expected = provider->read_bundled_file("/repeated.txt");
  ASSERT_TRUE(expected);
  // Each thread writes only its own element of ok, so the counts need no lock; every thread must
  // match on all 20 reads.
  std::vector<int> ok(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) ok[t] += provider->read_bundled_file("/repeated.txt") == expected;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 20));
}

}  // namespace
}  // namespace kelo::assets
