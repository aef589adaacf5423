// Content-Length parsing against a slow, obviously right model of the rule.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/http/content_length.h"

namespace {

// A 128-bit accumulator lets the overflow test run after each step without wrapping: at most
// UINT64_MAX * 10 + 9 before the check, well within 128 bits.
__extension__ using u128 = unsigned __int128;

// The reference rule allows one optional '+', then one or more ASCII digits, with a value of at
// most UINT64_MAX. "" and "+" fail, "007" gives 7, and "18446744073709551616" fails. Any space or
// sign elsewhere fails.
std::optional<std::uint64_t> model(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && v[i] == '+') ++i;
  if (i == v.size()) return std::nullopt;
  u128 n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(v[i] - '0');
    if (n > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view v(reinterpret_cast<const char*>(data), size);
  // Any disagreement, including one side accepting and the other rejecting, aborts, and the fuzzer
  // reports it as a crash.
  if (kelo::http::parse_content_length(v) != model(v)) std::abort();
  return 0;
}
