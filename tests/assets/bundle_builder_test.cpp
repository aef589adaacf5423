/*
 * Tests the asset bundler tool: the perfect-hash layout it builds, the CSP hash expression for
 * file contents, reading a folder into sorted slash-prefixed keys, and generating bundle source.
 * The perfect-hash checks rebuild a lookup table from each layout and confirm that every key is
 * found in its own slot and that keys never added are not found. Source generation must not depend
 * on input order, and it must refuse options that name files missing from the set or that give
 * malformed names.
 */
#include "tools/bundle_assets/bundle_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::tools {
namespace {

// A minimal entry type that holds only a key; it is enough for PerfectHashTable to be instantiated
// and searched.
struct Keyed {
  std::string_view key;
};

// For example, prefix "/k" and n 3 give "/k0.bin", "/k1.bin" and "/k2.bin".
std::vector<std::string> synthetic_keys(std::string_view prefix, std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(std::string(prefix) + std::to_string(i) + ".bin");
  return keys;
}

// The views point into `keys`, which must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& keys) { return {keys.begin(), keys.end()}; }

// Every key alone in its slot and found there; keys never added are not found.
void expect_perfect(const std::vector<std::string>& keys, const std::vector<std::string>& absent) {
  const auto layout = build_perfect_hash(views(keys));
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->key_in_slot.size(), keys.size());
  // With one index per key, all distinct, and `keys.at` throwing on an out-of-range index, each
  // key lands in exactly one slot.
  const std::set<std::size_t> distinct(layout->key_in_slot.begin(), layout->key_in_slot.end());
  ASSERT_EQ(distinct.size(), keys.size());

  std::vector<Keyed> entries;
  for (std::size_t k : layout->key_in_slot) entries.push_back({keys.at(k)});
  const assets::PerfectHashTable<Keyed> table{layout->hash_key, layout->pairs, entries};
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    // find must return the address of the very entry in that slot, not merely an equal key.
    ASSERT_EQ(table.find(entries[slot].key), &entries[slot]) << entries[slot].key;
  }
  for (const std::string& key : absent) ASSERT_EQ(table.find(key), nullptr) << key;
}

TEST(PerfectHashBuilder, GivesEveryKeyASlotOfItsOwn) {
  struct Case {
    const char* name;
    std::size_t n;
  };
  const Case cases[] = {{"one key", 1}, {"two keys", 2}, {"ten keys", 10}, {"a thousand keys", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The absent keys use a different prefix, so none of them equals a present key; each size is
    // checked against 200 of them.
    expect_perfect(synthetic_keys("/assets/file-", c.n), synthetic_keys("/other/file-", 200));
  }
}

TEST(PerfectHashBuilder, NoKeysGiveATableThatHoldsNothing) {
  // An empty key list still succeeds; it gives no displacement pairs, and lookups return null.
  const auto layout = build_perfect_hash({});
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->pairs.empty());
  const assets::PerfectHashTable<Keyed> table{layout->hash_key, layout->pairs, {}};
  EXPECT_EQ(table.find("/index.html"), nullptr);
}

// Two builds of the same thousand keys must agree on hash key, pairs and slot order, so the
// generated output is reproducible.
TEST(PerfectHashBuilder, IsDeterministic) {
  const std::vector<std::string> keys = synthetic_keys("/k", 1000);
  const auto a = build_perfect_hash(views(keys));
  const auto b = build_perfect_hash(views(keys));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->pairs, b->pairs);
  EXPECT_EQ(a->key_in_slot, b->key_in_slot);
}

TEST(PerfectHashBuilder, RefusesDuplicateKeys) {
  // "/a" appears twice, and two equal keys cannot get separate slots.
  const std::vector<std::string_view> keys = {"/a", "/b", "/a"};
  EXPECT_FALSE(build_perfect_hash(keys));
}

TEST(CspSourceExpression, IsQuotedSha256InPaddedBase64) {
  struct Case {
    const char* name;
    std::string_view data;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty", "", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.data.begin(), c.data.end());
    const std::string source = csp_sha256_source(bytes);
    EXPECT_EQ(source, c.expected);
    // A 32-byte digest is 44 padded base64 characters, so 8 for "'sha256-" plus 44 plus the
    // closing quote gives 53.
    EXPECT_EQ(source.size(), 53u);
  }
}

TEST(BundleFolder, ReadsEveryFileWithSlashKeysInKeyOrder) {
  const auto files = read_bundle_dir(KELO_FIXTURE_DIR);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> keys;
  for (const BundleFile& f : *files) keys.push_back(f.key);
  // Keys come in byte order, for example "/shell.js" before "/sub dir/..." because 'h' sorts
  // before 'u'.
  const std::vector<std::string> expected = {
      "/empty.txt",
      "/index.html",
      "/odd \"quote\" & ?.txt",
      "/repeated.txt",
      "/shell.js",
      "/sub dir/\xc3\xbcn\xc3\xaf"
      "code.txt",
  };
  EXPECT_EQ(keys, expected);
  // The first key, "/empty.txt", is the fixture's empty file.
  EXPECT_TRUE(files->front().contents.empty());
}

TEST(BundleFolder, MissingFolderIsAnError) {
  struct Case {
    const char* name;
    std::string path;
  };
  // Both a path that does not exist and a regular file must be refused.
  const Case cases[] = {
      {"no such folder", std::string(KELO_FIXTURE_DIR) + "/does-not-exist"},
      {"a file, not a folder", std::string(KELO_FIXTURE_DIR) + "/shell.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_bundle_dir(c.path));
  }
}

std::vector<BundleFile> small_set() {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {{"/index.html", bytes("<p>hi</p>")}, {"/shell.js", bytes("1;")}, {"/a/b.css", bytes("")}};
}

TEST(BundleSource, DependsOnTheFileSetOnly) {
  std::vector<BundleFile> files = small_set();
  // Reversing the same files must produce identical source, so the output depends on the set and
  // not on its order.
  const auto first = generate_bundle_source(files, {});
  ASSERT_TRUE(first) << first.error();
  std::reverse(files.begin(), files.end());
  const auto again = generate_bundle_source(files, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*first, *again);
}

TEST(BundleSource, RefusesInconsistentRequests) {
  struct Case {
    const char* name;
    BundleOptions options;
  };
  // Each options value names a file missing from small_set or a function name that is malformed,
  // either starting with a digit or with a triple colon.
  BundleOptions no_script;
  no_script.global_script_key = "/missing.js";
  BundleOptions no_page;
  no_page.page_keys = {"/index.html", "/missing.html"};
  BundleOptions bad_name;
  bad_name.function_name = "kelo::1bad";
  BundleOptions bad_namespace;
  bad_namespace.function_name = "kelo:::f";
  const Case cases[] = {
      {"global script not among the files", no_script},
      {"page not among the files", no_page},
      {"function name not an identifier", bad_name},
      {"malformed namespace", bad_namespace},
  };
  const std::vector<BundleFile> files = small_set();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(generate_bundle_source(files, c.options));
  }
}

}  // namespace
}  // namespace kelo::tools
