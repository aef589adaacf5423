// Cost of building a URL pattern from a constructor string and of matching
// parsed URLs against it (what a permission check does per page call).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace {

// Matches any URL on this https origin, whatever its path.
constexpr const char* origin_text = "https://kelo.example.com/*";

void BM_CompileOriginPattern(benchmark::State& state) {
  // Each iteration builds the pattern from its string again, so this measures compilation alone.
  for (auto _ : state) {
    auto pattern = kelo::url::UrlPattern::create(origin_text);
    benchmark::DoNotOptimize(pattern);
  }
}
BENCHMARK(BM_CompileOriginPattern);

void BM_MatchParsedUrl(benchmark::State& state) {
  // The pattern and the URL are built once before the loop, so only matches() is timed.
  auto pattern = kelo::url::UrlPattern::create(origin_text);
  auto url = kelo::url::parse("https://kelo.example.com/dashboard/projects/42?tab=activity#latest");
  if (!pattern || !url) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
}
BENCHMARK(BM_MatchParsedUrl);

void BM_ExecNamedGroups(benchmark::State& state) {
  kelo::url::UrlPatternInit init;
  // The C++ escape gives the pattern \d+: a numeric id group, an optional section group, then a
  // wildcard for the rest of the path.
  init.pathname = "/books/:id(\\d+)/:section?/*";
  auto pattern = kelo::url::UrlPattern::create(init);
  if (!pattern) {
    state.SkipWithError("setup failed");
    return;
  }
  // The input is a string rather than a parsed URL, so each exec call starts from text.
  const kelo::url::UrlPatternInput input = std::string("https://example.com/books/123/chapter/4/page");
  for (auto _ : state) {
    auto r = pattern->exec(input);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ExecNamedGroups);

void BM_MatchLongPath(benchmark::State& state) {
  auto pattern = kelo::url::UrlPattern::create(origin_text);
  // The path is range(0) letters 'a' long, from 64 to 65536.
  auto url = kelo::url::parse("https://kelo.example.com/" + std::string(static_cast<std::size_t>(state.range(0)), 'a'));
  if (!pattern || !url) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
  state.SetComplexityN(state.range(0));
}
// With the library's default multiplier of 8, Range gives 64, 512, 4096, 32768 and 65536.
// Complexity() fits an order of growth in path length over those runs.
BENCHMARK(BM_MatchLongPath)->Range(64, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
