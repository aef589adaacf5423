/*
 * Implements the header map as a flat vector of name/value entries that every lookup scans in
 * order, comparing names with ASCII-only case folding. It also provides free helpers built on
 * those methods and the checks that decide whether a name or value may go on the wire. Lookups
 * return views into the stored strings, so a view may dangle once the map is changed. replace
 * removes every entry of a name and puts the new ones where the first one stood, and insert_header
 * and replace_headers are both built on it.
 */
#include "platform/http/headers.h"

#include <algorithm>

namespace kelo::http {

namespace {

// Only ASCII letters fold; every other byte, including the bytes of UTF-8 sequences, must match
// exactly.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The token characters are digits, ASCII letters and these fifteen symbols; anything else, such as
// a space, colon or byte above 0x7F, makes a name invalid.
bool is_tchar(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

void HeaderMap::append(std::string name, std::string value) { entries_.push_back({std::move(name), std::move(value)}); }

std::size_t HeaderMap::erase(std::string_view name) {
  // On a vector, std::erase_if removes the matches in place and returns how many went.
  return static_cast<std::size_t>(
      std::erase_if(entries_, [&](const HeaderEntry& e) { return equals_ignoring_case(e.name, name); }));
}

void HeaderMap::replace(std::string_view name, const std::vector<std::string>& values) {
  auto first_it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const HeaderEntry& e) { return equals_ignoring_case(e.name, name); });
  // This is the index of the name's first entry, or size() when the name is absent, so a new
  // name's values go at the end.
  const auto pos = static_cast<std::size_t>(first_it - entries_.begin());
  // Keep the caller's spelling of the name, as a configured header would be sent.
  std::string spelled(name);
  // Every removed entry sits at or after pos, so after the erase pos still marks where the first
  // one stood: for entries A, b, a, C and name "a", pos is 1, the map becomes A, C, and the new
  // values go between them.
  erase(name);
  std::vector<HeaderEntry> fresh;
  fresh.reserve(values.size());
  // An empty values list leaves fresh empty, so the name ends up removed.
  for (const auto& v : values) fresh.push_back({spelled, v});
  const auto at = std::min(pos, entries_.size());
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
}

bool HeaderMap::contains(std::string_view name) const noexcept { return first(name).has_value(); }

std::optional<std::string_view> HeaderMap::first(std::string_view name) const noexcept {
  for (const auto& e : entries_) {
    if (equals_ignoring_case(e.name, name)) return std::string_view(e.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    if (equals_ignoring_case(e.name, name)) out.emplace_back(e.value);
  }
  return out;
}

std::vector<std::string_view> HeaderMap::names() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    // A linear search over the names kept so far drops later spellings: "Accept", "accept", "X"
    // gives "Accept", "X".
    if (std::none_of(out.begin(), out.end(), [&](std::string_view n) { return equals_ignoring_case(n, e.name); })) {
      out.emplace_back(e.name);
    }
  }
  return out;
}

bool has_header(const HeaderMap& map, std::string_view name) noexcept { return map.contains(name); }

std::optional<std::string_view> find_header(const HeaderMap& map, std::string_view name) noexcept {
  return map.first(name);
}

std::optional<std::string> insert_header(HeaderMap& map, std::string name, std::string value) {
  std::optional<std::string> earlier;
  // The earlier value is copied into a string here because the view points into an entry that
  // replace destroys.
  if (auto v = map.first(name)) earlier.emplace(*v);
  map.replace(name, {std::move(value)});
  return earlier;
}

void replace_headers(HeaderMap& into, const HeaderMap& from) {
  for (auto name : from.names()) {
    std::vector<std::string> vals;
    // The values are copied into strings because replace takes owned strings; names that into
    // lacks are added at its end.
    for (auto v : from.values(name)) vals.emplace_back(v);
    into.replace(name, vals);
  }
}

bool is_valid_header_name(std::string_view name) noexcept {
  // An empty name is rejected, since a token needs at least one character.
  return !name.empty() && std::all_of(name.begin(), name.end(), is_tchar);
}

bool is_valid_header_value(std::string_view value) noexcept {
  // The length 3 makes the NUL part of the set; built from the literal alone, the view would end
  // before the NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace kelo::http
