// Parsing speed over every input of urltestdata.json, in URLs per second.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "tests/wpt/wpt_support.h"

namespace {

// A test input with its base URL parsed ahead of time, so the timed loop parses only the input.
struct Case {
  std::string input;
  std::optional<kelo::url::Url> base;
};

// Returns an empty list when the data file cannot be loaded. Entries that are not objects are
// skipped. A base that fails to parse is left empty, so that input is then parsed with no base.
std::vector<Case> load_cases() {
  std::vector<Case> cases;
  const auto data = kelo::wpt::load_wpt("urltestdata.json");
  if (!data) return cases;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    Case item{c["input"], std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      auto base = kelo::url::parse(c["base"].get<std::string>());
      if (base) item.base = std::move(*base);
    }
    cases.push_back(std::move(item));
  }
  return cases;
}

void BM_ParseUrlTestData(benchmark::State& state) {
  // The static local loads and parses the test data once, not on every run of the benchmark.
  static const std::vector<Case> cases = load_cases();
  if (cases.empty()) {
    state.SkipWithError("urltestdata.json not found (set KELO_WPT_DIR)");
    return;
  }
  std::size_t bytes = 0;
  // The byte total is computed once, outside the timed loop.
  for (const auto& c : cases) bytes += c.input.size();
  for (auto _ : state) {
    for (const auto& c : cases) {
      // Passes the pre-parsed base where there is one and nullptr otherwise.
      auto url = kelo::url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  // One item is one parsed input: iterations times the number of cases.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseUrlTestData);

// The kind of URL the program meets all the time.
void BM_ParseServiceUrl(benchmark::State& state) {
  // A single absolute URL with a path, a query and a fragment, parsed without a base.
  const std::string input = "https://kelo.example.com/dashboard/projects/42?tab=activity#latest";
  for (auto _ : state) {
    auto url = kelo::url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseServiceUrl);

}  // namespace

BENCHMARK_MAIN();
