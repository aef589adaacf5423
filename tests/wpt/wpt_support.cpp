/*
 * Supports the web-platform-tests runners: it loads a JSON data file from a folder named by the
 * environment or a build default, rewriting unpaired surrogate escapes before parsing.
 * Expectations reads known failures and listed skips for one data file, then tallies each case
 * that a runner reports through record or skip. problems() also reports listed skips that were
 * never met, so it is only complete after the runner has passed every case.
 */
#include "tests/wpt/wpt_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace kelo::wpt {

std::optional<nlohmann::json> load_wpt(const std::string& name) {
  const char* dir = std::getenv("KELO_WPT_DIR");
  const std::string path = std::string(dir != nullptr ? dir : KELO_WPT_DIR_DEFAULT) + "/" + name;
  std::ifstream in(path);
  if (!in) {
    std::cerr << "web-platform-tests data not found at " << path << "\n";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Malformed JSON makes parse throw rather than return nullopt.
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

namespace {
std::optional<unsigned> escape_at(const std::string& s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    v *= 16;
    if (c >= '0' && c <= '9')
      v += static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v += static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v += static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}
}  // namespace

std::string replace_lone_surrogates(const std::string& json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    if (json_text[i] == '\\' && i + 1 < json_text.size() && json_text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    const auto v = escape_at(json_text, i);
    if (v && *v >= 0xD800 && *v <= 0xDBFF) {
      const auto low = escape_at(json_text, i + 6);
      // A high surrogate directly followed by a low one is a valid pair: all 12 characters are
      // kept, and i += 11 plus the loop's ++i moves past both.
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(json_text, i, 12);
        i += 11;
        continue;
      }
    }
    if (v && *v >= 0xD800 && *v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out += json_text[i];
  }
  return out;
}

ExactCopy::ExactCopy(std::string_view s) : data_(new char[s.size()]), size_(s.size()) {
  // An empty view may have a null data(), so the copy is skipped.
  if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
}

Expectations::Expectations(std::string file) : file_(std::move(file)) {
  const char* path = std::getenv("KELO_WPT_EXPECTATIONS");
  if (path == nullptr) path = KELO_WPT_EXPECTATIONS_DEFAULT;
  std::ifstream in(path);
  // Reading continues with empty lists, so every failing case also shows up as unexpected.
  if (!in) problems_.push_back(std::string("expectations file not found: ") + path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto* list = &keys_;
    static constexpr std::string_view skip_prefix = "skip\t";
    if (line.compare(0, skip_prefix.size(), skip_prefix) == 0) {
      line.erase(0, skip_prefix.size());
      list = &listed_skips_;
    }
    const auto tab1 = line.find('\t');
    // With no first tab, the search starts at npos and also fails, so the line is dropped; a later
    // line for the same key overwrites an earlier one.
    const auto tab2 = line.find('\t', tab1 == std::string::npos ? tab1 : tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    if (line.compare(0, tab1, file_) != 0) continue;
    (*list)[line.substr(tab1 + 1, tab2 - tab1 - 1)] = line.substr(tab2 + 1);
  }
}

void Expectations::record(const std::string& key, bool passed, const std::string& detail) {
  // A listed skip overrides the outcome, and that case is not counted.
  if (listed_skips_.count(key) != 0) {
    problems_.push_back("listed as skipped but checked (remove its skip line from expectations.txt): " + key);
    return;
  }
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

void Expectations::skip(const std::string& key, const std::string& why) {
  if (listed_skips_.count(key) == 0) {
    problems_.push_back("skipped but not listed (add \"skip\t" + file_ + "\t" + key +
                        "\t<reason>\" to expectations.txt): " + why);
  }
  // Keyed by case, so a case skipped twice counts once.
  skipped_[key] = why;
}

std::vector<std::string> Expectations::problems() const {
  std::vector<std::string> all = problems_;
  for (const auto& [key, reason] : listed_skips_) {
    if (skipped_.count(key) == 0) all.push_back("listed as skipped but not in the data or not skipped: " + key);
  }
  return all;
}

std::string Expectations::skip_reasons() const {
  std::map<std::string, int> counts;
  // The map orders reasons by text: two cases with "a" and one with "b" give "2 a; 1 b".
  for (const auto& [key, why] : skipped_) ++counts[why];
  std::string out;
  for (const auto& [why, count] : counts) {
    if (!out.empty()) out += "; ";
    out += std::to_string(count) + " " + why;
  }
  return out;
}

std::string printable(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace kelo::wpt
