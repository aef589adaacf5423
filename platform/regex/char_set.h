// Sets of code points, the named sets of the syntax (\d \w \s .) and simple
// case folding. Internal to the engine.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kelo::regex {

inline constexpr char32_t max_code_point = 0x10FFFF;

// Sorted, disjoint, non-adjacent closed ranges.
class CharSet {
 public:
  void add(char32_t lo, char32_t hi) {
    ranges_.emplace_back(lo, hi);
    normalize();
  }
  void add(char32_t c) { add(c, c); }
  // Ranges already sorted and disjoint.
  static CharSet from_sorted(std::vector<std::pair<char32_t, char32_t>> ranges) {
    CharSet s;
    s.ranges_ = std::move(ranges);
    s.normalize();
    return s;
  }
  void add(const CharSet& other) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    normalize();
  }
  [[nodiscard]] bool contains(char32_t c) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                               [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return c <= it->second;
  }
  [[nodiscard]] CharSet complement() const {
    CharSet out;
    char32_t next = 0;
    for (const auto& [lo, hi] : ranges_) {
      if (lo > next) out.ranges_.emplace_back(next, lo - 1);
      next = hi + 1;
    }
    if (next <= max_code_point) out.ranges_.emplace_back(next, max_code_point);
    return out;
  }
  [[nodiscard]] CharSet intersect(const CharSet& other) const {
    CharSet out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ranges_.size() && j < other.ranges_.size()) {
      const char32_t lo = std::max(ranges_[i].first, other.ranges_[j].first);
      const char32_t hi = std::min(ranges_[i].second, other.ranges_[j].second);
      if (lo <= hi) out.ranges_.emplace_back(lo, hi);
      if (ranges_[i].second < other.ranges_[j].second) {
        ++i;
      } else {
        ++j;
      }
    }
    return out;
  }
  [[nodiscard]] CharSet subtract(const CharSet& other) const { return intersect(other.complement()); }

  // Whether c is the only member (for range ends).
  [[nodiscard]] std::optional<char32_t> single() const {
    if (ranges_.size() == 1 && ranges_[0].first == ranges_[0].second) return ranges_[0].first;
    return std::nullopt;
  }

 private:
  void normalize() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<char32_t, char32_t>> merged;
    for (const auto& r : ranges_) {
      if (!merged.empty() && r.first <= merged.back().second + 1) {
        merged.back().second = std::max(merged.back().second, r.second);
      } else {
        merged.push_back(r);
      }
    }
    ranges_ = std::move(merged);
  }
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

[[nodiscard]] CharSet digit_set();
// \w; under ignore case also the characters whose simple case folding lands in [a-z].
[[nodiscard]] CharSet word_set(bool ignore_case);
[[nodiscard]] CharSet space_set();
// What '.' matches: everything but line terminators.
[[nodiscard]] CharSet dot_set();

// The set of code points for which `pred` holds; scans all of them.
template <typename Pred>
CharSet set_of(Pred pred) {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  char32_t start = 0;
  bool in = false;
  for (char32_t c = 0; c <= max_code_point; ++c) {
    const bool p = pred(c);
    if (p && !in) {
      start = c;
      in = true;
    } else if (!p && in) {
      ranges.emplace_back(start, c - 1);
      in = false;
    }
  }
  if (in) ranges.emplace_back(start, max_code_point);
  return CharSet::from_sorted(std::move(ranges));
}

// Simple case folding as ECMAScript Canonicalize does with the "v" flag.
[[nodiscard]] char32_t simple_fold(char32_t c);

}  // namespace kelo::regex
