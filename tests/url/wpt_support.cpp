#include "tests/url/wpt_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kelo::url::testing {

std::optional<nlohmann::json> load_wpt(const std::string& name) {
  const char* dir = std::getenv("KELO_WPT_DIR");
  const std::string path = std::string(dir != nullptr ? dir : "../shared/testdata/wpt") + "/" + name;
  std::ifstream in(path);
  if (!in) {
    std::cerr << "web-platform-tests data not found at " << path << " (set KELO_WPT_DIR); skipping\n";
    return std::nullopt;
  }
  return nlohmann::json::parse(in);
}

ExactCopy::ExactCopy(std::string_view s) : data_(new char[s.size()]), size_(s.size()) {
  if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
}

Expectations::Expectations(std::string file) {
  const char* path = std::getenv("KELO_URL_EXPECTATIONS");
  if (path == nullptr) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    if (line.compare(0, tab1, file) != 0) continue;
    keys_[line.substr(tab1 + 1, tab2 - tab1 - 1)] = line.substr(tab2 + 1);
  }
}

void Expectations::record(const std::string& key, bool passed, const std::string& detail) {
  const bool known = expects_failure(key);
  if (passed && !known) {
    ++passed_;
  } else if (!passed && known) {
    ++known_failures_;
  } else if (passed) {
    problems_.push_back("unexpected pass (remove it from expectations.txt): " + key);
  } else {
    problems_.push_back("unexpected failure: " + key + "\n    " + detail);
  }
}

std::string printable(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace kelo::url::testing
