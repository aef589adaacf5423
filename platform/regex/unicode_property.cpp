/*
 * Maps the name and optional value of a \p{...} property to a CharSet, asking glib for each code
 * point's general category, script or character class. property_set is the only entry point: it
 * looks the key up in a process-wide cache under a mutex. On a miss it calls build_property_set,
 * which sends name=value pairs to category_property or script_property, and sends a lone name
 * first to binary_property and then to category_property. The builders return nullopt for names
 * they do not know, and such misses are not cached.
 */
#include "platform/regex/unicode_property.h"

#include <glib.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace kelo::regex {

namespace {

// Wraps glib's general-category lookup; category_property shifts a 64-bit mask by this enum value,
// so every GUnicodeType value it meets must stay below 64.
GUnicodeType category_of(char32_t c) { return g_unichar_type(static_cast<gunichar>(c)); }

// Answers lone-name binary properties. Fixed ranges (Any, ASCII, hex digits) are added directly,
// and the rest come from set_of with a glib predicate. Names match exactly and case-sensitively,
// so "ascii" gives nullopt here and build_property_set then tries it as a category.
std::optional<CharSet> binary_property(const std::string& name) {
  if (name == "Any") {
    CharSet s;
    s.add(0, max_code_point);
    return s;
  }
  if (name == "ASCII") {
    CharSet s;
    s.add(0, 0x7F);
    return s;
  }
  if (name == "ASCII_Hex_Digit" || name == "AHex") {
    CharSet s;
    s.add('0', '9');
    s.add('a', 'f');
    s.add('A', 'F');
    return s;
  }
  if (name == "Assigned") {
    return set_of([](char32_t c) { return category_of(c) != G_UNICODE_UNASSIGNED; });
  }
  if (name == "Alphabetic" || name == "Alpha") {
    return set_of([](char32_t c) { return g_unichar_isalpha(static_cast<gunichar>(c)) != 0; });
  }
  if (name == "Uppercase" || name == "Upper") {
    return set_of([](char32_t c) { return g_unichar_isupper(static_cast<gunichar>(c)) != 0; });
  }
  if (name == "Lowercase" || name == "Lower") {
    return set_of([](char32_t c) { return g_unichar_islower(static_cast<gunichar>(c)) != 0; });
  }
  // White_Space comes from space_set rather than a glib predicate.
  if (name == "White_Space" || name == "space") return space_set();
  return std::nullopt;
}

// Resolves a general category by its short or long alias. Each glib category is one bit in a
// 64-bit mask, and a grouped category is the OR of its members' bits, so "L" is lu|ll|lt|lm|lo.
std::optional<CharSet> category_property(const std::string& name) {
  struct Category {
    const char* short_name;
    const char* long_name;
    std::uint64_t mask;
  };
  auto bit = [](GUnicodeType t) { return std::uint64_t{1} << static_cast<unsigned>(t); };
  const std::uint64_t lu = bit(G_UNICODE_UPPERCASE_LETTER);
  const std::uint64_t ll = bit(G_UNICODE_LOWERCASE_LETTER);
  const std::uint64_t lt = bit(G_UNICODE_TITLECASE_LETTER);
  const std::uint64_t lm = bit(G_UNICODE_MODIFIER_LETTER);
  const std::uint64_t lo = bit(G_UNICODE_OTHER_LETTER);
  const std::uint64_t mn = bit(G_UNICODE_NON_SPACING_MARK);
  const std::uint64_t mc = bit(G_UNICODE_SPACING_MARK);
  const std::uint64_t me = bit(G_UNICODE_ENCLOSING_MARK);
  const std::uint64_t nd = bit(G_UNICODE_DECIMAL_NUMBER);
  const std::uint64_t nl = bit(G_UNICODE_LETTER_NUMBER);
  const std::uint64_t no = bit(G_UNICODE_OTHER_NUMBER);
  const std::uint64_t pc = bit(G_UNICODE_CONNECT_PUNCTUATION);
  const std::uint64_t pd = bit(G_UNICODE_DASH_PUNCTUATION);
  const std::uint64_t ps = bit(G_UNICODE_OPEN_PUNCTUATION);
  const std::uint64_t pe = bit(G_UNICODE_CLOSE_PUNCTUATION);
  const std::uint64_t pi = bit(G_UNICODE_INITIAL_PUNCTUATION);
  const std::uint64_t pf = bit(G_UNICODE_FINAL_PUNCTUATION);
  const std::uint64_t po = bit(G_UNICODE_OTHER_PUNCTUATION);
  const std::uint64_t sm = bit(G_UNICODE_MATH_SYMBOL);
  const std::uint64_t sc = bit(G_UNICODE_CURRENCY_SYMBOL);
  const std::uint64_t sk = bit(G_UNICODE_MODIFIER_SYMBOL);
  const std::uint64_t so = bit(G_UNICODE_OTHER_SYMBOL);
  const std::uint64_t zs = bit(G_UNICODE_SPACE_SEPARATOR);
  const std::uint64_t zl = bit(G_UNICODE_LINE_SEPARATOR);
  const std::uint64_t zp = bit(G_UNICODE_PARAGRAPH_SEPARATOR);
  const std::uint64_t cc = bit(G_UNICODE_CONTROL);
  const std::uint64_t cf = bit(G_UNICODE_FORMAT);
  const std::uint64_t cs = bit(G_UNICODE_SURROGATE);
  const std::uint64_t co = bit(G_UNICODE_PRIVATE_USE);
  const std::uint64_t cn = bit(G_UNICODE_UNASSIGNED);
  // The table has eight group rows (L, LC, M, N, P, S, Z, C) and thirty single-category rows; the
  // scan returns the first row whose short or long name equals `name`.
  const std::array<Category, 38> table{{
      {"L", "Letter", lu | ll | lt | lm | lo},
      {"LC", "Cased_Letter", lu | ll | lt},
      {"Lu", "Uppercase_Letter", lu},
      {"Ll", "Lowercase_Letter", ll},
      {"Lt", "Titlecase_Letter", lt},
      {"Lm", "Modifier_Letter", lm},
      {"Lo", "Other_Letter", lo},
      {"M", "Mark", mn | mc | me},
      {"Mn", "Nonspacing_Mark", mn},
      {"Mc", "Spacing_Mark", mc},
      {"Me", "Enclosing_Mark", me},
      {"N", "Number", nd | nl | no},
      {"Nd", "Decimal_Number", nd},
      {"Nl", "Letter_Number", nl},
      {"No", "Other_Number", no},
      {"P", "Punctuation", pc | pd | ps | pe | pi | pf | po},
      {"Pc", "Connector_Punctuation", pc},
      {"Pd", "Dash_Punctuation", pd},
      {"Ps", "Open_Punctuation", ps},
      {"Pe", "Close_Punctuation", pe},
      {"Pi", "Initial_Punctuation", pi},
      {"Pf", "Final_Punctuation", pf},
      {"Po", "Other_Punctuation", po},
      {"S", "Symbol", sm | sc | sk | so},
      {"Sm", "Math_Symbol", sm},
      {"Sc", "Currency_Symbol", sc},
      {"Sk", "Modifier_Symbol", sk},
      {"So", "Other_Symbol", so},
      {"Z", "Separator", zs | zl | zp},
      {"Zs", "Space_Separator", zs},
      {"Zl", "Line_Separator", zl},
      {"Zp", "Paragraph_Separator", zp},
      {"C", "Other", cc | cf | cs | co | cn},
      {"Cc", "Control", cc},
      {"Cf", "Format", cf},
      {"Cs", "Surrogate", cs},
      {"Co", "Private_Use", co},
      {"Cn", "Unassigned", cn},
  }};
  for (const auto& cat : table) {
    if (name == cat.short_name || name == cat.long_name) {
      const std::uint64_t mask = cat.mask;
      // The mask is captured by value, so the predicate does not depend on the table, which is
      // gone once this returns. For a code point whose category is G_UNICODE_DASH_PUNCTUATION,
      // `mask >> t & 1` reads the pd bit, which is set for both "Pd" and "P".
      return set_of([mask](char32_t c) { return (mask >> static_cast<unsigned>(category_of(c)) & 1u) != 0; });
    }
  }
  return std::nullopt;
}

// Accepts a long script name from the table or any four-character ISO 15924 code. The code's four
// bytes are packed big-endian into the integer glib expects: "Latn" becomes 'L'<<24 | 'a'<<16 |
// 't'<<8 | 'n'.
std::optional<CharSet> script_property(const std::string& name) {
  static constexpr std::array<std::pair<const char*, const char*>, 14> long_names{{
      {"Latin", "Latn"},
      {"Greek", "Grek"},
      {"Cyrillic", "Cyrl"},
      {"Han", "Hani"},
      {"Arabic", "Arab"},
      {"Hebrew", "Hebr"},
      {"Hiragana", "Hira"},
      {"Katakana", "Kana"},
      {"Hangul", "Hang"},
      {"Thai", "Thai"},
      {"Devanagari", "Deva"},
      {"Common", "Zyyy"},
      {"Inherited", "Zinh"},
      {"Armenian", "Armn"},
  }};
  std::string code = name;
  for (const auto& [long_name, iso] : long_names) {
    // A listed long name is swapped for its code; any other name passes through unchanged and must
    // itself be four characters.
    if (name == long_name) code = iso;
  }
  if (code.size() != 4) return std::nullopt;
  const guint32 iso = (static_cast<guint32>(static_cast<unsigned char>(code[0])) << 24) |
                      (static_cast<guint32>(static_cast<unsigned char>(code[1])) << 16) |
                      (static_cast<guint32>(static_cast<unsigned char>(code[2])) << 8) |
                      static_cast<guint32>(static_cast<unsigned char>(code[3]));
  const GUnicodeScript script = g_unicode_script_from_iso15924(iso);
  // glib returns G_UNICODE_SCRIPT_UNKNOWN for codes it does not know, and that is also the true
  // answer for Zzzz. So only Zzzz goes on with that script, and any other unknown code gives
  // nullopt.
  if (script == G_UNICODE_SCRIPT_UNKNOWN && code != "Zzzz") return std::nullopt;
  return set_of([script](char32_t c) { return g_unichar_get_script(static_cast<gunichar>(c)) == script; });
}

// With a value, only General_Category, Script and Script_Extensions (and gc, sc, scx) are
// accepted, and scx is answered with the same set as sc. Without a value, a binary property name
// is tried before a category name.
std::optional<CharSet> build_property_set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    if (name == "General_Category" || name == "gc") return category_property(*value);
    if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
      return script_property(*value);
    }
    return std::nullopt;
  }
  if (auto s = binary_property(name)) return s;
  return category_property(name);
}

}  // namespace

std::optional<CharSet> property_set(const std::string& name, const std::optional<std::string>& value) {
  // Property sets take a scan of all code points to build: build each once.
  static std::mutex cache_mutex;
  static std::map<std::string, CharSet> cache;
  // The key joins name and value with "=", so \p{gc=L} and \p{L} are cached under separate keys
  // even though they build equal sets.
  const std::string key = value ? name + "=" + *value : name;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    // A hit returns a copy of the cached set. The lock is released before building, so other
    // properties can be served while a slow scan runs.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  auto set = build_property_set(name, value);
  // An unknown name is not cached, so every call for it repeats the lookup.
  if (!set) return std::nullopt;
  std::lock_guard<std::mutex> lock(cache_mutex);
  // Two threads that miss on the same key may both build it; emplace keeps the first insert and
  // returns the stored set, so both callers get equal sets.
  return cache.emplace(key, std::move(*set)).first->second;
}

}  // namespace kelo::regex
