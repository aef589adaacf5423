// Conformance with the web-platform-tests URL Pattern data
// (urlpatterntestdata.json), read in place from $KELO_WPT_DIR. Known failures
// are listed with their reasons in expectations.txt; an unexpected failure
// and an unexpected pass both fail the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace {

using kelo::url::UrlPattern;
using kelo::url::UrlPatternInit;
using kelo::url::UrlPatternInput;
using nlohmann::json;

constexpr const char* components[] = {"protocol", "username", "password", "hostname",
                                      "port",     "pathname", "search",   "hash"};

// The data holds lone surrogates ("\\uD83D"), which JSON parsers refuse and
// which a USVString turns into U+FFFD anyway: replace them before parsing.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::strtol(text.substr(at + 2, 4).c_str(), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const long v = hex4(i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const long next = hex4(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

std::optional<json> load_data() {
  const char* dir = std::getenv("KELO_WPT_DIR");
  if (dir == nullptr) return std::nullopt;
  std::ifstream in(std::string(dir) + "/urlpatterntestdata.json");
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return json::parse(replace_lone_surrogates(buffer.str()));
}

// Case number -> reason.
std::map<std::size_t, std::string> load_expectations() {
  std::map<std::size_t, std::string> out;
  const char* path = std::getenv("KELO_URL_PATTERN_EXPECTATIONS");
  if (path == nullptr) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[std::stoul(line.substr(0, colon))] = line.substr(colon + 1);
  }
  return out;
}

UrlPatternInit init_from_json(const json& j) {
  UrlPatternInit init;
  auto take = [&](const char* key, std::optional<std::string>& slot) {
    if (j.contains(key)) slot = j.at(key).get<std::string>();
  };
  take("protocol", init.protocol);
  take("username", init.username);
  take("password", init.password);
  take("hostname", init.hostname);
  take("port", init.port);
  take("pathname", init.pathname);
  take("search", init.search);
  take("hash", init.hash);
  take("baseURL", init.base_url);
  return init;
}

json input_to_json(const UrlPatternInput& input) {
  if (const auto* s = std::get_if<std::string>(&input)) return *s;
  const auto& init = std::get<UrlPatternInit>(input);
  json j = json::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("protocol", init.protocol);
  put("username", init.username);
  put("password", init.password);
  put("hostname", init.hostname);
  put("port", init.port);
  put("pathname", init.pathname);
  put("search", init.search);
  put("hash", init.hash);
  put("baseURL", init.base_url);
  return j;
}

const kelo::url::UrlPatternComponent& component_of(const UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

const kelo::url::UrlPatternComponentResult& result_of(const kelo::url::UrlPatternResult& r, const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

// A base URL's component as the JS URL getters give it, without separators.
std::string base_component(const kelo::url::Url& url, const std::string& name) {
  if (name == "protocol") return std::string(url.scheme());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return url.port() ? std::to_string(*url.port()) : std::string();
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.query().value_or(""));
  return std::string(url.fragment().value_or(""));
}

bool contains(const json& list, const std::string& name) {
  if (!list.is_array()) return false;
  for (const auto& v : list) {
    if (v == name) return true;
  }
  return false;
}

// Runs one case the way the WPT harness does; returns the first mismatch.
std::optional<std::string> run_case(const json& entry) {
  const json& args = entry.at("pattern");
  const json expected_obj = entry.value("expected_obj", json());
  const json exactly_empty = entry.value("exactly_empty_components", json::array());

  // new URLPattern(...args)
  kelo::Result<UrlPattern, kelo::url::UrlPatternError> pattern =
      kelo::unexpected(kelo::url::UrlPatternError{"not built"});
  if (args.empty()) {
    pattern = UrlPattern::create(UrlPatternInit{});
  } else if (args[0].is_string()) {
    std::optional<std::string> base;
    kelo::url::UrlPatternOptions options;
    if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
    for (std::size_t i = 1; i < args.size() && i < 3; ++i) {
      if (args[i].is_object()) {
        options.ignore_case = args[i].value("ignoreCase", false);
        break;
      }
    }
    pattern = UrlPattern::create(args[0].get<std::string>(), base, options);
  } else if (args.size() > 1 && args[1].is_string()) {
    pattern = kelo::unexpected(kelo::url::UrlPatternError{"component texts with a base URL"});
  } else {
    kelo::url::UrlPatternOptions options;
    if (args.size() > 1 && args[1].is_object()) options.ignore_case = args[1].value("ignoreCase", false);
    pattern = UrlPattern::create(init_from_json(args[0]), options);
  }
  if (expected_obj == "error") {
    if (pattern) return std::string("construction succeeded, expected an error");
    return std::nullopt;
  }
  if (!pattern) return "construction failed: " + pattern.error().message;

  // Components left out of the pattern: those before the first component it
  // names come from its base URL (credentials never do); the rest are "*".
  std::optional<kelo::url::Url> pattern_base;
  UrlPatternInit given;
  if (!args.empty() && args[0].is_object()) {
    given = init_from_json(args[0]);
  } else if (!args.empty() && args[0].is_string()) {
    if (auto parsed = kelo::url::parse_constructor_string(args[0].get<std::string>())) given = *parsed;
    if (args.size() > 1 && args[1].is_string()) given.base_url = args[1].get<std::string>();
  }
  if (given.base_url) {
    if (auto u = kelo::url::parse(*given.base_url)) pattern_base = std::move(*u);
  }
  const std::optional<std::string>* in_order[] = {&given.protocol, &given.hostname, &given.port,
                                                  &given.pathname, &given.search,   &given.hash};
  const char* order_names[] = {"protocol", "hostname", "port", "pathname", "search", "hash"};
  std::set<std::string> inherited;
  for (std::size_t k = 0; k < 6 && !*in_order[k]; ++k) inherited.insert(order_names[k]);
  for (const std::string name : components) {
    std::string expected;
    if (expected_obj.is_object() && expected_obj.contains(name)) {
      expected = expected_obj[name].get<std::string>();
    } else if (contains(exactly_empty, name)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && args[0].contains(name) &&
               !args[0][name].get<std::string>().empty()) {
      expected = args[0][name].get<std::string>();
    } else if (pattern_base && inherited.count(name) != 0) {
      expected = base_component(*pattern_base, name);
    } else {
      expected = "*";
    }
    const std::string actual = component_of(*pattern, name).pattern_string();
    if (actual != expected) return name + " pattern is '" + actual + "', expected '" + expected + "'";
  }

  if (!entry.contains("inputs")) return std::nullopt;
  const json& inputs = entry.at("inputs");
  const json& expected_match = entry.at("expected_match");

  UrlPatternInput input = UrlPatternInit{};
  std::optional<std::string> base;
  if (!inputs.empty()) {
    if (inputs[0].is_string()) {
      input = inputs[0].get<std::string>();
    } else {
      input = init_from_json(inputs[0]);
    }
  }
  if (inputs.size() > 1) base = inputs[1].get<std::string>();

  auto tested = pattern->test(input, base);
  auto executed = pattern->exec(input, base);
  if (expected_match == "error") {
    if (tested || executed) return std::string("test/exec succeeded, expected an error");
    return std::nullopt;
  }
  if (!tested || !executed) return "test/exec failed: " + (!tested ? tested.error() : executed.error()).message;
  const bool should_match = !expected_match.is_null();
  if (*tested != should_match) return std::string("test() gave ") + (*tested ? "true" : "false");
  if (executed->has_value() != should_match) return std::string("exec() disagrees with test()");
  if (!should_match) return std::nullopt;

  const auto& result = **executed;
  json actual_inputs = json::array();
  for (const auto& i : result.inputs) actual_inputs.push_back(input_to_json(i));
  const json expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
  if (!inputs.empty() && actual_inputs != expected_inputs) return "inputs are " + actual_inputs.dump();

  for (const std::string name : components) {
    json expected;
    if (expected_match.contains(name)) {
      expected = expected_match[name];
    } else {
      expected = {{"input", ""}, {"groups", json::object()}};
      if (!contains(exactly_empty, name)) expected["groups"]["0"] = "";
    }
    const auto& r = result_of(result, name);
    json actual = {{"input", r.input}, {"groups", json::object()}};
    for (const auto& [group, value] : r.groups) actual["groups"][group] = value ? json(*value) : json(nullptr);
    if (actual != expected) return name + " result is " + actual.dump() + ", expected " + expected.dump();
  }
  return std::nullopt;
}

TEST(WptUrlPattern, UrlPatternTestData) {
  const auto data = load_data();
  if (!data) GTEST_SKIP() << "urlpatterntestdata.json not found (set KELO_WPT_DIR); conformance not checked";
  const auto expectations = load_expectations();
  std::size_t passed = 0;
  std::size_t known = 0;
  for (std::size_t i = 0; i < data->size(); ++i) {
    const json& entry = (*data)[i];
    std::optional<std::string> mismatch;
    try {
      mismatch = run_case(entry);
    } catch (const std::exception& e) {
      mismatch = std::string("malformed case: ") + e.what();
    }
    const bool expected_to_fail = expectations.count(i) != 0;
    if (!mismatch) {
      ++passed;
      EXPECT_FALSE(expected_to_fail) << "case " << i << " passes but is listed in expectations.txt: " << entry.dump();
    } else if (expected_to_fail) {
      ++known;
    } else {
      ADD_FAILURE() << "case " << i << ": " << *mismatch << "\n  " << entry.dump();
    }
  }
  std::cout << "[ WPT      ] urlpatterntestdata.json: " << passed << " of " << data->size() << " pass, " << known
            << " known failures\n";
}

}  // namespace
