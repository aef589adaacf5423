// Conformance with the web-platform-tests URL Pattern data
// (urlpatterntestdata.json). Known failures are listed with their reasons in
// tests/wpt/expectations.txt, keyed by the case's [pattern, inputs]; an
// unexpected failure and an unexpected pass both fail the test.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "platform/url/url_pattern.h"
#include "tests/wpt/wpt_support.h"

namespace {

using kelo::url::UrlPattern;
using kelo::url::UrlPatternInit;
using kelo::url::UrlPatternInput;
using nlohmann::json;

// One row per component: its name in the data, and where it sits in a
// URLPatternInit, a URLPattern, a URLPatternResult and a URL.
struct Component {
  // Key of the component in the data's pattern, inputs and expected objects, and in the set of
  // inherited names built in run_case.
  const char* name;
  // Pointer to the URLPatternInit field, so that init_from_json and input_to_json can read and
  // write every component in one loop over the table.
  std::optional<std::string> UrlPatternInit::*init;
  // Pointer to the const getter on UrlPattern. run_case calls it through the pattern and compares
  // the component's pattern_string() with the expectation.
  const kelo::url::UrlPatternComponent& (UrlPattern::*pattern)() const noexcept;
  // Pointer to the per-component part of an exec() match, which holds the matched input and its
  // named groups.
  kelo::url::UrlPatternComponentResult kelo::url::UrlPatternResult::*result;
  // The URL's component as the JS URL getters give it, without separators.
  std::string (*of_url)(const kelo::url::Url&);
};

// Eight rows, in the order in which run_case checks and reports them. The first mismatching row
// ends the case, so this order decides which mismatch is shown.
const Component components[] = {
    {"protocol", &UrlPatternInit::protocol, &UrlPattern::protocol, &kelo::url::UrlPatternResult::protocol,
     [](const kelo::url::Url& u) { return std::string(u.scheme()); }},
    {"username", &UrlPatternInit::username, &UrlPattern::username, &kelo::url::UrlPatternResult::username,
     [](const kelo::url::Url& u) { return std::string(u.username()); }},
    {"password", &UrlPatternInit::password, &UrlPattern::password, &kelo::url::UrlPatternResult::password,
     [](const kelo::url::Url& u) { return std::string(u.password()); }},
    {"hostname", &UrlPatternInit::hostname, &UrlPattern::hostname, &kelo::url::UrlPatternResult::hostname,
     [](const kelo::url::Url& u) { return std::string(u.hostname()); }},
    {"port", &UrlPatternInit::port, &UrlPattern::port, &kelo::url::UrlPatternResult::port,
     [](const kelo::url::Url& u) { return u.port() ? std::to_string(*u.port()) : std::string(); }},
    {"pathname", &UrlPatternInit::pathname, &UrlPattern::pathname, &kelo::url::UrlPatternResult::pathname,
     [](const kelo::url::Url& u) { return std::string(u.pathname()); }},
    {"search", &UrlPatternInit::search, &UrlPattern::search, &kelo::url::UrlPatternResult::search,
     [](const kelo::url::Url& u) { return std::string(u.query().value_or("")); }},
    {"hash", &UrlPatternInit::hash, &UrlPattern::hash, &kelo::url::UrlPatternResult::hash,
     [](const kelo::url::Url& u) { return std::string(u.fragment().value_or("")); }},
};

// Copies only the keys present in the JSON and leaves the other components nullopt. A non-string
// value makes get<std::string>() throw, and the test turns that into a malformed-case failure.
UrlPatternInit init_from_json(const json& j) {
  UrlPatternInit init;
  for (const auto& c : components) {
    if (j.contains(c.name)) init.*c.init = j.at(c.name).get<std::string>();
  }
  if (j.contains("baseURL")) init.base_url = j.at("baseURL").get<std::string>();
  return init;
}

// Inverse of init_from_json, used to compare the inputs that exec() echoes with the data. A string
// input stays a JSON string. An init becomes an object holding only its set components and
// baseURL.
json input_to_json(const UrlPatternInput& input) {
  if (const auto* s = std::get_if<std::string>(&input)) return *s;
  const auto& init = std::get<UrlPatternInit>(input);
  json j = json::object();
  for (const auto& c : components) {
    if (init.*c.init) j[c.name] = *(init.*c.init);
  }
  if (init.base_url) j["baseURL"] = *init.base_url;
  return j;
}

// Anything that is not an array holds no names, including the null default.
bool contains(const json& list, const std::string& name) {
  if (!list.is_array()) return false;
  for (const auto& v : list) {
    if (v == name) return true;
  }
  return false;
}

// Runs one case the way the WPT harness does; returns the first mismatch.
std::optional<std::string> run_case(const json& entry) {
  // at() throws when the case has no pattern, and the caller records that as a malformed case. The
  // two value() calls instead default to null and to an empty list.
  const json& args = entry.at("pattern");
  const json expected_obj = entry.value("expected_obj", json());
  const json exactly_empty = entry.value("exactly_empty_components", json::array());

  // new URLPattern(...args)
  kelo::Result<UrlPattern, kelo::url::UrlPatternError> pattern =
      kelo::unexpected(kelo::url::UrlPatternError{"not built"});
  // The argument list follows the JavaScript constructor: no arguments, or a string with an
  // optional base URL string and options object, or an init with an optional options object.
  if (args.empty()) {
    pattern = UrlPattern::create(UrlPatternInit{});
  } else if (args[0].is_string()) {
    std::optional<std::string> base;
    kelo::url::UrlPatternOptions options;
    if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
    // Options may sit at index 1 or, after a base URL, at index 2. The first object found wins,
    // and only ignoreCase is read from it.
    for (std::size_t i = 1; i < args.size() && i < 3; ++i) {
      if (args[i].is_object()) {
        options.ignore_case = args[i].value("ignoreCase", false);
        break;
      }
    }
    const kelo::wpt::ExactCopy text(args[0].get<std::string>());
    pattern = UrlPattern::create(text.view(), base, options);
  } else if (args.size() > 1 && args[1].is_string()) {
    pattern = kelo::unexpected(kelo::url::UrlPatternError{"component texts with a base URL"});
  } else {
    kelo::url::UrlPatternOptions options;
    if (args.size() > 1 && args[1].is_object()) options.ignore_case = args[1].value("ignoreCase", false);
    pattern = UrlPattern::create(init_from_json(args[0]), options);
  }
  // An expected error passes as soon as construction fails. The failure message is not compared.
  if (expected_obj == "error") {
    if (pattern) return std::string("construction succeeded, expected an error");
    return std::nullopt;
  }
  if (!pattern) return "construction failed: " + pattern.error().message;

  // Components left out of the pattern: those before the first component it
  // names come from its base URL (credentials never do); the rest are "*".
  std::optional<kelo::url::Url> pattern_base;
  // given holds the components the pattern names itself, taken from the init or from parsing the
  // constructor string, plus its base URL. A string that does not parse leaves all of them unset.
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
  // Only the leading run of unset components, in this order, is inherited. Username and password
  // are not in the list, so they are never inherited. Example: for an init with only pathname and
  // a base URL, protocol, hostname and port come from the base, while search and hash expect "*".
  for (std::size_t k = 0; k < 6 && !*in_order[k]; ++k) inherited.insert(order_names[k]);
  for (const auto& component : components) {
    const std::string name = component.name;
    std::string expected;
    // Precedence: the data's explicit expectation, then a component listed as exactly empty, then
    // non-empty text given in an init, then the base URL's value, and "*" last.
    if (expected_obj.is_object() && expected_obj.contains(name)) {
      expected = expected_obj[name].get<std::string>();
    } else if (contains(exactly_empty, name)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && args[0].contains(name) &&
               !args[0][name].get<std::string>().empty()) {
      expected = args[0][name].get<std::string>();
    } else if (pattern_base && inherited.count(name) != 0) {
      // A base URL without a port gives an empty string here, because of_url maps a missing port
      // to "".
      expected = component.of_url(*pattern_base);
    } else {
      expected = "*";
    }
    const std::string actual = ((*pattern).*component.pattern)().pattern_string();
    if (actual != expected) return name + " pattern is '" + actual + "', expected '" + expected + "'";
  }

  // A case without inputs checks construction only.
  if (!entry.contains("inputs")) return std::nullopt;
  const json& inputs = entry.at("inputs");
  const json& expected_match = entry.at("expected_match");

  // With an empty inputs list, test() and exec() receive an empty init and no base.
  UrlPatternInput input = UrlPatternInit{};
  std::optional<std::string> base;
  if (!inputs.empty()) {
    if (inputs[0].is_string()) {
      input = inputs[0].get<std::string>();
    } else {
      input = init_from_json(inputs[0]);
    }
  }
  // A second input that is not a string throws in get<std::string>(), which fails the case as
  // malformed.
  if (inputs.size() > 1) base = inputs[1].get<std::string>();

  // Both calls get the same arguments and must agree on error, on success and on whether they
  // match.
  auto tested = pattern->test(input, base);
  auto executed = pattern->exec(input, base);
  if (expected_match == "error") {
    if (tested || executed) return std::string("test/exec succeeded, expected an error");
    return std::nullopt;
  }
  // When both calls fail, the message from test() is the one reported.
  if (!tested || !executed) return "test/exec failed: " + (!tested ? tested.error() : executed.error()).message;
  // A null expected_match means no match. Any other non-error value means a match whose details
  // follow.
  const bool should_match = !expected_match.is_null();
  if (*tested != should_match) return std::string("test() gave ") + (*tested ? "true" : "false");
  if (executed->has_value() != should_match) return std::string("exec() disagrees with test()");
  if (!should_match) return std::nullopt;

  const auto& result = **executed;
  json actual_inputs = json::array();
  for (const auto& i : result.inputs) actual_inputs.push_back(input_to_json(i));
  // exec() should echo the inputs it received unless the data states them. An empty inputs list
  // skips this check, since exec() then got a default empty init.
  const json expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
  if (!inputs.empty() && actual_inputs != expected_inputs) return "inputs are " + actual_inputs.dump();

  for (const auto& component : components) {
    const std::string name = component.name;
    json expected;
    if (expected_match.contains(name)) {
      expected = expected_match[name];
    } else {
      // A component the data leaves out expects an empty input with wildcard group "0" matched as
      // empty. If the component is listed in exactly_empty_components, it expects no groups at
      // all.
      expected = {{"input", ""}, {"groups", json::object()}};
      if (!contains(exactly_empty, name)) expected["groups"]["0"] = "";
    }
    const auto& r = result.*component.result;
    json actual = {{"input", r.input}, {"groups", json::object()}};
    // A group without a value is written as JSON null, so that it can equal a null in the data.
    for (const auto& [group, value] : r.groups) actual["groups"][group] = value ? json(*value) : json(nullptr);
    if (actual != expected) return name + " result is " + actual.dump() + ", expected " + expected.dump();
  }
  return std::nullopt;
}

TEST(WptUrlPattern, UrlPatternTestData) {
  const auto data = kelo::wpt::load_wpt("urlpatterntestdata.json");
  // A missing data file fails the test instead of passing with zero cases.
  ASSERT_TRUE(data) << "urlpatterntestdata.json not found: no conformance data, nothing checked";
  kelo::wpt::Expectations expectations("urlpatterntestdata.json");
  for (const json& entry : *data) {
    // The key is the dumped [pattern, inputs] pair, with null for any part a case lacks. A
    // non-object entry is keyed by its own dump.
    const std::string key = entry.is_object()
                                ? json::array({entry.value("pattern", json()), entry.value("inputs", json())}).dump()
                                : entry.dump();
    std::optional<std::string> mismatch;
    // Exceptions from at() or get() on malformed data fail only that case, and the loop goes on to
    // the remaining cases.
    try {
      mismatch = run_case(entry);
    } catch (const std::exception& e) {
      mismatch = std::string("malformed case: ") + e.what();
    }
    // The entry's dump follows the mismatch, so a report shows the whole case.
    expectations.record(key, !mismatch, mismatch.value_or("") + "\n    " + entry.dump());
  }
  // Each problem is a non-fatal failure, so every one of them is reported in a single run.
  for (const auto& p : expectations.problems()) ADD_FAILURE() << p;
  // The summary is printed whether or not the test passes.
  std::cout << "urlpatterntestdata.json: " << expectations.passed() << " of " << data->size() << " passed, "
            << expectations.known_failures() << " known failures\n";
}

}  // namespace
