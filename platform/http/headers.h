// An HTTP header map: names with one or more values each, in order.
//
// Names are compared without regard to ASCII case and keep the spelling they
// were stored with. Values are kept as bytes. A plain value type: not
// synchronised, copy it to share between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::http {

struct HeaderEntry {
  std::string name;
  std::string value;
};

class HeaderMap {
 public:
  HeaderMap() = default;
  HeaderMap(std::initializer_list<HeaderEntry> entries) : entries_(entries) {}

  // Adds one more value under `name`, after the ones it has.
  void append(std::string name, std::string value);
  // Removes every value of `name`; returns how many there were.
  std::size_t erase(std::string_view name);
  // Makes `values` the values of `name`, in order; an empty list removes it.
  // The new entries take the place of the name's first entry.
  void replace(std::string_view name, const std::vector<std::string>& values);

  [[nodiscard]] bool contains(std::string_view name) const noexcept;
  [[nodiscard]] std::optional<std::string_view> first(std::string_view name) const noexcept;
  [[nodiscard]] std::vector<std::string_view> values(std::string_view name) const;
  // The distinct names, each in the spelling of its first entry.
  [[nodiscard]] std::vector<std::string_view> names() const;

  [[nodiscard]] const std::vector<HeaderEntry>& entries() const noexcept { return entries_; }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<HeaderEntry> entries_;
};

[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// True when the map holds `name` (any case).
[[nodiscard]] bool has_header(const HeaderMap& map, std::string_view name) noexcept;
// The first value of `name`, or none.
[[nodiscard]] std::optional<std::string_view> find_header(const HeaderMap& map, std::string_view name) noexcept;
// Stores `value` as the only value of `name`; gives back the earlier first value.
std::optional<std::string> insert_header(HeaderMap& map, std::string name, std::string value);
// For each name in `from`, the values of `into` under that name are replaced by
// all of `from`'s values, in order. Other names of `into` stay.
void replace_headers(HeaderMap& into, const HeaderMap& from);

// A header name is an RFC 9110 token.
[[nodiscard]] bool is_valid_header_name(std::string_view name) noexcept;
// A header value holds no CR, LF or NUL (which would end or split the line).
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace kelo::http
