// Release records, updater settings and semantic versions on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/semver/semver.h"
#include "platform/updater/release.h"
#include "platform/updater/settings.h"

namespace {

// The checker is built once through a static local lambda and reused by every input. Its settings
// are fixed: one endpoint, version 0.1.1 and an executable path. The build result is dereferenced
// without a check.
const kelo::updater::UpdateChecker& checker() {
  static const kelo::updater::UpdateChecker instance = [] {
    kelo::updater::UpdaterSettings settings;
    settings.endpoints = {"https://h/desktop/latest.json"};
    auto s = kelo::updater::new_update_checker_settings("Kelo", *kelo::semver::parse("0.1.1"), settings);
    s.executable_path = "/opt/kelo/kelo";
    return *kelo::updater::build_update_checker(std::move(s));
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same text goes through each parser in turn; only the version round trip below is checked,
  // the other results are thrown away.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kelo::updater::evaluate_release(checker(), text);
  (void)kelo::updater::parse_updater_settings_text(text);
  (void)kelo::updater::is_rfc3339_date_time(text);
  if (auto v = kelo::semver::parse(text)) {
    // The canonical text reads back as the same version.
    auto again = kelo::semver::parse(kelo::semver::to_string(*v));
    // Aborts if the canonical text fails to parse, parses to a different version, or
    // compare_with_build reports the two as different.
    if (!again || !(*again == *v) || kelo::semver::compare_with_build(*v, *again) != 0) std::abort();
  }
  return 0;
}
