/*
 * Exercises the perfect-hash lookup: `candidate_slot` for a fixed hash key and displacement pairs,
 * and `PerfectHashTable::find` over small tables. The tests check slot placement, exact-key
 * matching and that incomplete tables find nothing.
 */
#include "platform/assets/perfect_hash_table.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kelo::assets {
namespace {

using namespace std::string_view_literals;

// Gives the table an entry type that carries only a key.
struct Named {
  std::string_view key;
};

// A published layout: hash key, two pairs, ten slots. Pins down which half of
// the hash is which and the wrapping slot arithmetic.
TEST(PerfectHashLookup, KnownLayoutPlacesKeysInTheirSlots) {
  const DisplacementPair pairs[] = {{7, 0}, {5, 7}};
  struct Case {
    std::string_view key;
    std::size_t slot;
  };
  const Case cases[] = {
      {"/shell.js", 0},        {"/ASSETS.md", 2},          {"/figtree-latin.woff2", 3}, {"/shell.css", 4},
      {"/Figtree-OFL.txt", 5}, {"/Newsreader-OFL.txt", 6}, {"/index.html", 8},          {"/newsreader-latin.woff2", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // With ten slots and eight keys listed here, slots 1 and 7 are left out of this list.
    EXPECT_EQ(candidate_slot(0x25543c529f98ddd2ULL, pairs, 10, c.key), c.slot);
  }
}

TEST(PerfectHashLookup, OnlyExactKeysAreFound) {
  const Named entries[] = {{"/index.html"}};
  const DisplacementPair pairs[] = {{0, 0}};
  // This table has one entry and one pair. `find` must still compare the whole key, so near-misses
  // give null.
  const PerfectHashTable<Named> table{0xe207de9eb6020399ULL, pairs, entries};
  ASSERT_EQ(table.find("/index.html"), &entries[0]);

  // The `sv` literal keeps its trailing NUL, so that key is one byte longer and must miss.
  const std::string_view misses[] = {
      "index.html", "/INDEX.HTML", "/Index.html",  "/index.html/", "/index.htm", "/index.html\0"sv,
      "",           "/",           "//index.html",
  };
  for (std::string_view key : misses) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(table.find(key), nullptr);
  }
}

TEST(PerfectHashLookup, TablesWithoutPairsOrEntriesHoldNothing) {
  const Named entries[] = {{"/index.html"}};
  const DisplacementPair pairs[] = {{0, 0}};
  // A hash key with no pairs, pairs with no entries, and a default table each return null for any
  // key, including the empty one.
  const PerfectHashTable<Named> no_pairs{1, {}, entries};
  const PerfectHashTable<Named> no_entries{1, pairs, {}};
  const PerfectHashTable<Named> empty{};
  for (const auto* table : {&no_pairs, &no_entries, &empty}) {
    EXPECT_EQ(table->find("/index.html"), nullptr);
    EXPECT_EQ(table->find(""), nullptr);
  }
}

}  // namespace
}  // namespace kelo::assets
