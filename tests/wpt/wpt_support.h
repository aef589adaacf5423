// Shared pieces of the web-platform-tests runners (URL, IDNA, URL Pattern):
// finding the data, exact-size input copies and the known-failures list.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::wpt {

// Loads `name` from $KELO_WPT_DIR (default: the build setting KELO_WPT_DIR,
// which is third_party/wpt unless set), lone surrogate escapes replaced;
// nullopt (with the path on stderr) when absent, which a runner must fail on.
std::optional<nlohmann::json> load_wpt(const std::string& name);

// A heap copy of a string of exactly its size, so that sanitizers see any read
// past its end.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view s);
  std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

// Known failures from expectations.txt ($KELO_WPT_EXPECTATIONS overrides its
// path): lines "<file>\t<case key>\t<reason>", the key being the JSON form of
// the case's input, so that the list survives cases added to the data. Cases a
// runner leaves out by design are listed the same way after "skip\t".
class Expectations {
 public:
  explicit Expectations(std::string file);
  bool expects_failure(const std::string& key) const { return keys_.count(key) != 0; }
  // Checks the outcome of one case; a failing case that is not listed, a
  // listed case that passes, or a case listed as skipped that ran, is recorded
  // as a problem.
  void record(const std::string& key, bool passed, const std::string& detail);
  // Counts a case the runner does not check, for the runner's reason `why`;
  // one that expectations.txt does not list as skipped is a problem.
  void skip(const std::string& key, const std::string& why);
  // Reported problems, one per line; empty when all went as expected. Cases
  // listed as skipped that the runner never met are among them.
  std::vector<std::string> problems() const;
  int passed() const noexcept { return passed_; }
  int known_failures() const noexcept { return known_failures_; }
  int skipped() const noexcept { return static_cast<int>(skipped_.size()); }
  // "<count> <reason>" per reason of the skipped cases, for the summary line.
  std::string skip_reasons() const;

 private:
  std::string file_;
  std::map<std::string, std::string> keys_;
  std::map<std::string, std::string> listed_skips_;
  std::map<std::string, std::string> skipped_;  // key -> the runner's reason
  std::vector<std::string> problems_;
  int passed_ = 0;
  int known_failures_ = 0;
};

// JSON text with each unpaired surrogate escape replaced by \uFFFD, as a browser's
// conversion to a USVString does before the URL parser sees the string.
std::string replace_lone_surrogates(const std::string& json_text);

// A printable one-line form of a test input.
std::string printable(std::string_view s);

}  // namespace kelo::wpt
