/*
 * Checks the embedded connection-screen bundle against the staged page folder, read straight from
 * disk as the reference. A fixture builds a fresh asset provider over `connection_screen_bundle()`
 * for each test. `staged_files()` gives the expected bytes under the same "/relative/path" keys
 * the bundle uses. The tests compare the bundle's listing, its decoded contents and its lookups
 * against that map. They also check the derived script hash, the substituted service host and the
 * image header.
 */
#include "manifest/assets/connection_screen_bundle.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/assets/brotli_asset_provider.h"

namespace kelo::manifest {
namespace {

using assets::decode_stored_bytes;
using assets::make_asset_provider;
using Bytes = std::vector<std::uint8_t>;

// The staged page folder, read independently of the bundler: key -> bytes.
std::map<std::string, Bytes> staged_files() {
  // The folder comes from a compile-time macro, so the tests read whatever tree the build staged.
  const std::filesystem::path dir = KELO_STAGED_DIR;
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories and other non-file entries are skipped, so only files become keys.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // The key is "/" plus the forward-slash relative path, e.g. `<dir>/fonts/a.woff2` becomes
    // "/fonts/a.woff2". Binary mode with stream iterators keeps every byte untranslated.
    files["/" + e.path().lexically_relative(dir).generic_string()] =
        Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

class ConnectionScreenBundle : public ::testing::Test {
 protected:
  // Each test gets its own provider, so nothing read or cached leaks between tests.
  std::unique_ptr<assets::AssetProvider> provider_ = make_asset_provider(connection_screen_bundle());
};

// The set comparison ignores order and catches both missing and extra keys, though a duplicated
// key would collapse into one.
TEST_F(ConnectionScreenBundle, HoldsTheTenFilesOfThePage) {
  std::set<std::string_view> keys;
  for (const assets::AssetEntry& e : provider_->list_bundled_files()) keys.insert(e.key);
  const std::set<std::string_view> expected = {
      "/shell.js",        "/kelo.png",           "/ASSETS.md",     "/figtree-latin.woff2", "/shell.css",
      "/Figtree-OFL.txt", "/Newsreader-OFL.txt", "/kelo.png.json", "/index.html",          "/newsreader-latin.woff2",
  };
  EXPECT_EQ(keys, expected);
}

TEST_F(ConnectionScreenBundle, EveryStagedFileDecodesToItsExactBytes) {
  const std::map<std::string, Bytes> staged = staged_files();
  ASSERT_FALSE(staged.empty());
  // Comparing counts catches duplicate entries that a key set would hide.
  EXPECT_EQ(provider_->list_bundled_files().size(), staged.size());
  for (const auto& [key, bytes] : staged) {
    SCOPED_TRACE(key);
    const auto decoded = provider_->read_bundled_file(key);
    // An ASSERT inside the loop ends the whole test at the first key that cannot be read.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
}

// The listed order must be the table's slot order, so the listing and the hash lookup share the
// same storage.
TEST_F(ConnectionScreenBundle, ListsEntriesInSlotOrderWithStoredBytes) {
  const std::map<std::string, Bytes> staged = staged_files();
  const std::span<const assets::AssetEntry> entries = provider_->list_bundled_files();
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    const assets::AssetEntry& e = entries[slot];
    SCOPED_TRACE(std::string(e.key));
    // This compares pointers, not keys, so the lookup must land on this exact entry.
    EXPECT_EQ(provider_->bundle.files.find(e.key), &e);  // listed where the lookup finds it
    EXPECT_EQ(decode_stored_bytes(e.bytes), staged.at(std::string(e.key)));
    // The raw stored bytes must differ from the staged file. Only `decode_stored_bytes` restores
    // them.
    EXPECT_NE(Bytes(e.bytes.begin(), e.bytes.end()),
              staged.at(std::string(e.key)));  // still compressed
  }
}

// A lookup succeeds only on the exact key. Case changes, a missing leading slash, a trailing
// slash, the bare root, an empty key and a path not in the bundle all miss.
TEST_F(ConnectionScreenBundle, FindsOnlyExactKeys) {
  EXPECT_TRUE(provider_->read_bundled_file("/index.html"));
  for (std::string_view key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "/kelo.PNG", "/", "",
                               "/src/kelo.svg", "/nope.js"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_FALSE(provider_->read_bundled_file(key));
  }
}

// The expected value is the CSP source form `'sha256-<base64>'` of the decoded script.
TEST_F(ConnectionScreenBundle, ScriptHashIsTheSha256OfTheDecodedScript) {
  ASSERT_GE(sodium_init(), 0);
  const auto script = provider_->read_bundled_file("/shell.js");
  ASSERT_TRUE(script);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script->data(), script->size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = std::string("'sha256-") + base64 + "'";
  // A 32-byte digest is 44 base64 characters with padding, so 8 for `'sha256-` plus 44 plus the
  // closing quote gives 53.
  ASSERT_EQ(expected.size(), 53u);

  // A stylesheet and an unknown page get the same single script hash as the HTML page.
  for (std::string_view page : {"/index.html", "/shell.css", "/not-there.html"}) {
    SCOPED_TRACE(std::string(page));
    const assets::CspSourceHashes hashes = provider_->script_hashes_for_page(page);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, assets::CspSourceKind::script);
    EXPECT_EQ(hashes[0].source, expected);
  }
}

TEST_F(ConnectionScreenBundle, ScriptCarriesTheServiceHostOfThisBuild) {
  const auto script = provider_->read_bundled_file("/shell.js");
  ASSERT_TRUE(script);
  const std::string text(script->begin(), script->end());
  // The build must replace the placeholder, and the replacement must be the host given to this
  // test build.
  EXPECT_EQ(text.find("@KELO_SERVICE_HOST@"), std::string::npos);
  EXPECT_NE(text.find(KELO_TEST_SERVICE_HOST), std::string::npos);
}

TEST_F(ConnectionScreenBundle, KeeperImageIsA512SquarePng) {
  const auto png = provider_->read_bundled_file("/kelo.png");
  ASSERT_TRUE(png);
  // Reading the height needs bytes 20 to 23, so fewer than 25 bytes cannot hold the IHDR fields
  // read below.
  ASSERT_GT(png->size(), 24u);
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
  // Bytes 8 to 11 are the chunk length, so the first chunk's type sits at offset 12.
  EXPECT_TRUE(std::equal(png->begin() + 12, png->begin() + 16, "IHDR"));
  // Reads four bytes big-endian, as PNG stores them. For example, 00 00 02 00 gives 512.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
           (std::uint32_t{(*png)[at + 2]} << 8) | std::uint32_t{(*png)[at + 3]};
  };
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
}

}  // namespace
}  // namespace kelo::manifest
