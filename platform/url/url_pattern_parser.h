// URL Pattern Standard §2.2-2.4: parsing a pattern string into parts, and
// generating the regular expression and the normalized pattern string.
// Strings are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::url {

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;
  PartModifier modifier = PartModifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// §2.5 options: a delimiter and a prefix code point (each empty or one code
// point), and ignore case.
struct PatternOptions {
  std::string delimiter_code_point;
  std::string prefix_code_point;
  bool ignore_case = false;
};

inline PatternOptions default_options() { return {}; }
inline PatternOptions hostname_options() { return {".", "", false}; }
inline PatternOptions pathname_options() { return {"/", "/", false}; }

using EncodingCallback = std::function<kelo::Result<std::string, UrlPatternError>(std::string_view)>;

[[nodiscard]] kelo::Result<std::vector<Part>, UrlPatternError> parse_pattern_string(
    std::string_view input, const PatternOptions& options, const EncodingCallback& encoding_callback);

struct RegexAndNames {
  std::string regular_expression;
  std::vector<std::string> name_list;
};
RegexAndNames generate_regular_expression_and_name_list(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string escape_pattern_string(std::string_view input);
std::string escape_regexp_string(std::string_view input);
std::string generate_segment_wildcard_regexp(const PatternOptions& options);

inline constexpr std::string_view full_wildcard_regexp_value = ".*";

}  // namespace kelo::url
