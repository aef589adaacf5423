/*
 * Checks how a release feed record is read, how its dates are validated and when a version is
 * offered, then runs evaluate_release, which joins a built checker with feed text. The result is
 * an error, an empty optional meaning no update, or an AvailableUpdate. The checker helper fills
 * update-checker settings, overrides some fields and builds the checker. Those overrides (path,
 * target, headers, hook, time-out) are the values the offer tests later expect to be copied or
 * left out. Most cases rely on the checker's own target being linux-x86_64.
 */
#include "platform/updater/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kelo::updater {
namespace {

// Every text passed here must be a valid version, because the parse result is dereferenced without
// a check.
semver::Version version(const char* text) { return *semver::parse(text); }

struct RecordCase {
  // With this overload, gtest failure output shows the case name rather than the struct's raw
  // bytes.
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* json;
  bool ok;
};

class ReleaseRecordParse : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ReleaseRecordParse, AcceptsOnlyTheFormat) {
  const auto& c = GetParam();
  auto r = parse_release_record(c.json);
  // The error message is added only when parsing failed, so error() is never called on a value.
  EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message);
  // The kind is checked only for expected failures that did fail; a mismatch in success is already
  // reported above.
  if (!c.ok && !r) {
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::invalid_release) << c.name;
  }
}

// Parsing judges the record's shape, not whether a download fits this client. An empty platforms
// object, an ftp URL and a non-object entry all parse. A top-level URL without a scheme and host,
// or typed fields of the wrong kind, do not. The version must be a string with no leading "v". A
// record needs exactly one download form: a top-level url with signature, or platforms. The lambda
// turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseRecordParse,
    ::testing::Values(
        RecordCase{"top_level", R"({"version":"1.0.0","url":"https://h/p.zip","signature":"c2ln"})", true},
        RecordCase{"platforms", R"({"version":"1.0.0","notes":"n","pub_date":"2024-02-29T23:59:60.25+05:30",
                   "platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"},
                                "windows-x86_64":{"url":"http://h/w","signature":"s"}}})",
                   true},
        RecordCase{"empty_platforms", R"({"version":"1.0.0","platforms":{}})", true},
        RecordCase{"not_json", R"({"version":)", false}, RecordCase{"not_object", R"(["1.0.0"])", false},
        RecordCase{"version_missing", R"({"url":"https://h/p","signature":"s"})", false},
        RecordCase{"leading_v", R"({"version":"v1.0.0","url":"https://h/p","signature":"s"})", false},
        RecordCase{"version_number", R"({"version":1,"url":"https://h/p","signature":"s"})", false},
        RecordCase{"no_download", R"({"version":"1.0.0"})", false},
        RecordCase{"url_without_signature", R"({"version":"1.0.0","url":"https://h/p"})", false},
        RecordCase{"both_forms", R"({"version":"1.0.0","url":"https://h/p","signature":"s",
                   "platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
                   false},
        // A feed grows: keys this client does not know are no error, and an
        // entry is judged only when it is used (EvaluateRelease below).
        RecordCase{"unknown_key", R"({"version":"1.0.0","url":"https://h/p","signature":"s","extra":1})", true},
        RecordCase{"unknown_entry_key", R"({"version":"1.0.0",
                   "platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s","size":1}}})",
                   true},
        RecordCase{"entry_not_object", R"({"version":"1.0.0","platforms":{"linux-x86_64":"https://h/p"}})", true},
        RecordCase{"url_other_scheme", R"({"version":"1.0.0","url":"ftp://h/p.zip","signature":"s"})", true},
        RecordCase{"platforms_not_object", R"({"version":"1.0.0","platforms":[]})", false},
        RecordCase{"top_level_url_not_url", R"({"version":"1.0.0","url":"/p.zip","signature":"s"})", false},
        RecordCase{"signature_not_text", R"({"version":"1.0.0","url":"https://h/p","signature":null})", false},
        RecordCase{"notes_not_text", R"({"version":"1.0.0","url":"https://h/p","signature":"s","notes":[]})", false},
        RecordCase{"bad_pub_date", R"({"version":"1.0.0","url":"https://h/p","signature":"s","pub_date":"today"})",
                   false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct DateCase {
  friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* text;
  bool ok;
};

class Rfc3339 : public ::testing::TestWithParam<DateCase> {};

// Each row is one text given to is_rfc3339_date_time, with the expected verdict.
TEST_P(Rfc3339, DateTimes) { EXPECT_EQ(is_rfc3339_date_time(GetParam().text), GetParam().ok) << GetParam().name; }

// The leap rules show in the rows. 2024 is divisible by 4, so Feb 29 passes. 1900 is divisible by
// 100 but not by 400, so Feb 29 fails. Second 60 is accepted. "t" and "z" may be lower case. The
// offset needs its colon, a fraction needs at least one digit, and nothing may follow the offset.
INSTANTIATE_TEST_SUITE_P(Table, Rfc3339,
                         ::testing::Values(DateCase{"utc", "2024-05-01T10:00:00Z", true},
                                           DateCase{"lower_case", "2024-05-01t10:00:00z", true},
                                           DateCase{"fraction_offset", "2024-05-01T10:00:00.123-07:00", true},
                                           DateCase{"leap_day", "2024-02-29T00:00:00Z", true},
                                           DateCase{"leap_second", "2016-12-31T23:59:60Z", true},
                                           DateCase{"not_leap_year", "2023-02-29T00:00:00Z", false},
                                           DateCase{"century_not_leap", "1900-02-29T00:00:00Z", false},
                                           DateCase{"month_13", "2024-13-01T00:00:00Z", false},
                                           DateCase{"hour_24", "2024-05-01T24:00:00Z", false},
                                           DateCase{"no_offset", "2024-05-01T10:00:00", false},
                                           DateCase{"date_only", "2024-05-01", false},
                                           DateCase{"empty_fraction", "2024-05-01T10:00:00.Z", false},
                                           DateCase{"short_offset", "2024-05-01T10:00:00+0100", false},
                                           DateCase{"trailing", "2024-05-01T10:00:00Zx", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct OfferCase {
  friend void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* current;
  const char* release;
  bool offered;
};

class ShouldOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(ShouldOffer, OnlyNewerVersions) {
  const auto& c = GetParam();
  // The record has only a version and one top-level download; the fields in between stay empty.
  // Passing nullopt as the comparator tests the default ordering.
  ReleaseRecord r{version(c.release), {}, {}, {}, ReleasePlatform{"https://h/p", "s"}};
  EXPECT_EQ(should_offer(version(c.current), r, std::nullopt), c.offered) << c.name;
}

// These rows follow semver precedence with build metadata added as a final key. 1.0.0 outranks
// 1.0.0-rc.1. 0.1.1+2 ranks above 0.1.1, so it is offered, while the reverse is not. Numbers
// compare as numbers, so 10.0.0 beats 9.0.0 even though "1" sorts before "9" as text.
INSTANTIATE_TEST_SUITE_P(Table, ShouldOffer,
                         ::testing::Values(OfferCase{"newer_patch", "0.1.1", "0.1.2", true},
                                           OfferCase{"same", "0.1.1", "0.1.1", false},
                                           OfferCase{"older", "0.1.1", "0.1.0", false},
                                           OfferCase{"release_over_pre", "1.0.0-rc.1", "1.0.0", true},
                                           OfferCase{"pre_under_release", "1.0.0", "1.0.0-rc.2", false},
                                           OfferCase{"build_is_last_key", "0.1.1", "0.1.1+2", true},
                                           OfferCase{"build_lower", "0.1.1+2", "0.1.1", false},
                                           OfferCase{"major_numeric", "9.0.0", "10.0.0", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The settings here are one endpoint, pubkey "KEY", no Windows settings and both flags false. The
// result is dereferenced unchecked, so building must succeed. A fixed executable path means no
// real file is looked up.
UpdateChecker checker(const char* current, std::optional<std::string> target = std::nullopt) {
  UpdaterSettings settings{{"https://h/desktop/latest.json"}, "KEY", std::nullopt, false, false};
  auto s = new_update_checker_settings("Kelo", version(current), settings);
  s.executable_path = "/opt/kelo/kelo";
  // With nullopt the checker uses its own release target. Any other text selects that key in the
  // feed's platforms.
  s.target = std::move(target);
  s.relaunch_arguments = {"/opt/kelo/kelo", "--x"};
  // The header is appended with mixed case; the offer test reads it back in lower case.
  s.request_headers.append("X-Extra", "1");
  // A time-out is set on purpose, so the offer test can show it is not carried into the download.
  s.timeout = check_timeout;
  // The hook has an empty body; it exists only so the offer can be shown to share this same
  // callable.
  s.before_exit_hook = BeforeExitHook([] {});
  return *build_update_checker(std::move(s));
}

// This feed's version carries both a pre-release and build metadata. It has entries for
// linux-x86_64 and "beta" but none for windows-x86_64, which the error tests depend on.
constexpr const char* per_platform = R"({"version":"1.3.0-beta.2+exp.sha.5114f85","notes":"n",
  "platforms":{"linux-x86_64":{"url":"https://h/linux.zip","signature":"L"},
               "beta":{"url":"https://h/beta.zip","signature":"B"}}})";

// The outer result must hold a value (no error) and the inner optional must hold one (an update),
// before the fields are compared.
TEST(EvaluateRelease, OfferCarriesCanonicalVersionAndCopies) {
  const UpdateChecker c = checker("0.1.1");
  auto offer = evaluate_release(c, per_platform);
  ASSERT_TRUE(offer.has_value()) << offer.error().message;
  ASSERT_TRUE(offer->has_value());
  const AvailableUpdate& u = **offer;
  EXPECT_EQ(u.version, "1.3.0-beta.2+exp.sha.5114f85");
  EXPECT_EQ(u.download_url, "https://h/linux.zip");
  EXPECT_EQ(u.signature, "L");
  EXPECT_EQ(u.target, "linux-x86_64");
  EXPECT_EQ(u.notes, std::optional<std::string>("n"));
  // "X-Extra" was appended but is read as "x-extra", so header lookup ignores case.
  EXPECT_EQ(u.request_headers.values("x-extra"), std::vector<std::string_view>{"1"});
  EXPECT_EQ(u.relaunch_arguments, (std::vector<std::string>{"/opt/kelo/kelo", "--x"}));
  EXPECT_EQ(u.app_name, "Kelo");
  EXPECT_EQ(u.updater_settings.pubkey, "KEY");
  EXPECT_FALSE(u.timeout.has_value());  // the feed's time-out does not bound the download
  ASSERT_TRUE(u.before_exit_hook.has_value());
  // shares_with checks that the offer holds the checker's own hook, not a new callable.
  EXPECT_TRUE(u.before_exit_hook->shares_with(*c.settings().before_exit_hook));
}

TEST(EvaluateRelease, CanonicalTextIsNotTheFeedText) {
  // Equal versions print alike; the record's text is rewritten.
  auto offer =
      evaluate_release(checker("0.1.1"), R"({"version":"2.0.0+build.01","url":"https://h/p","signature":"S"})");
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ((*offer)->version, "2.0.0+build.01");
  // A record with a top-level url has no platforms key, yet the offer still names the checker's
  // target.
  EXPECT_EQ((*offer)->target, "linux-x86_64");
}

// "beta" is not a platform name, so any platforms key can be chosen by the target override.
TEST(EvaluateRelease, TargetOverridePicksItsEntry) {
  auto offer = evaluate_release(checker("0.1.1", "beta"), per_platform);
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ((*offer)->download_url, "https://h/beta.zip");
}

// What a feed that serves every platform's clients may hold, and what this
// client (target linux-x86_64, running 0.1.1) makes of it.
struct FeedCase {
  friend void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* json;
  // The offered download URL, or the error's kind.
  std::optional<std::string> url;
  // Failing rows default to invalid_release; only the row for a missing entry sets another kind.
  UpdaterErrorKind error = UpdaterErrorKind::invalid_release;
};

class FeedOfEveryPlatform : public ::testing::TestWithParam<FeedCase> {};

// Every accepted row gives this client's entry the signature "L", so the check below holds for all
// of them.
TEST_P(FeedOfEveryPlatform, OnlyThisPlatformsEntryCounts) {
  const auto& c = GetParam();
  auto offer = evaluate_release(checker("0.1.1"), c.json);
  if (c.url) {
    ASSERT_TRUE(offer.has_value()) << c.name << ": " << offer.error().message;
    ASSERT_TRUE(offer->has_value()) << c.name;
    EXPECT_EQ((*offer)->download_url, *c.url) << c.name;
    EXPECT_EQ((*offer)->signature, "L") << c.name;
  } else {
    ASSERT_FALSE(offer.has_value()) << c.name;
    EXPECT_EQ(offer.error().kind, c.error) << c.name << ": " << offer.error().message;
  }
}

// Only this client's own entry is judged. Other entries may be strings, null, lack fields or carry
// bad URLs, and unknown keys are ignored at any level. This client's entry must be an object with
// a text signature and a URL that is absolute and has no blank. Its scheme is not limited at this
// stage. A missing entry gives no_platform_entry; a malformed one gives invalid_release.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedOfEveryPlatform,
    ::testing::Values(FeedCase{"unknown_top_level_keys",
                               R"({"version":"0.2.0","rollout":{"percent":10},"min_version":"0.1.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l.zip","signature":"L"}}})",
                               "https://h/l.zip"},
                      FeedCase{"unknown_keys_in_this_entry", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l.zip","signature":"L","size":123,"sha256":"ab"}}})",
                               "https://h/l.zip"},
                      FeedCase{"unknown_keys_in_another_entry", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l.zip","signature":"L"},
                              "windows-x86_64":{"url":"https://h/w.msi","signature":"W","arch":"x64"}}})",
                               "https://h/l.zip"},
                      FeedCase{"another_entry_ftp", R"({"version":"0.2.0",
                 "platforms":{"darwin-aarch64":{"url":"ftp://h/m.tar.gz","signature":"M"},
                              "linux-x86_64":{"url":"https://h/l.zip","signature":"L"}}})",
                               "https://h/l.zip"},
                      FeedCase{"another_entry_unusable", R"({"version":"0.2.0",
                 "platforms":{"android":"soon","ios":null,"windows-x86_64":{"url":"w.msi"},
                              "darwin-x86_64":{"signature":"M"},"linux-aarch64":{"url":"not a url","signature":"A"},
                              "linux-x86_64":{"url":"https://h/l.zip","signature":"L"}}})",
                               "https://h/l.zip"},
                      FeedCase{"top_level_unknown_keys",
                               R"({"version":"0.2.0","url":"https://h/all.zip","signature":"L",
                 "channel":"stable"})",
                               "https://h/all.zip"},
                      // The download refuses a scheme it cannot fetch; the offer still stands.
                      FeedCase{"this_entry_ftp", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"ftp://h/l.zip","signature":"L"}}})",
                               "ftp://h/l.zip"},
                      FeedCase{"this_entry_missing", R"({"version":"0.2.0",
                 "platforms":{"windows-x86_64":{"url":"https://h/w.msi","signature":"W"}}})",
                               std::nullopt, UpdaterErrorKind::no_platform_entry},
                      FeedCase{"this_entry_not_object",
                               R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://h/l.zip"}})", std::nullopt},
                      FeedCase{"this_entry_without_url",
                               R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"L"}}})", std::nullopt},
                      FeedCase{"this_entry_without_signature", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l.zip"}}})",
                               std::nullopt},
                      FeedCase{"this_entry_signature_not_text", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l.zip","signature":7}}})",
                               std::nullopt},
                      FeedCase{"this_entry_relative_url", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"/l.zip","signature":"L"}}})",
                               std::nullopt},
                      FeedCase{"this_entry_url_with_blank", R"({"version":"0.2.0",
                 "platforms":{"linux-x86_64":{"url":"https://h/l .zip","signature":"L"}}})",
                               std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EvaluateRelease, NoUpdateAndErrors) {
  // An equal version, build metadata included, is a success holding no update rather than an
  // error.
  auto same = evaluate_release(checker("1.3.0-beta.2+exp.sha.5114f85"), per_platform);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value());

  // 1.3.0-beta.2 is newer than 0.1.1, so the missing windows-x86_64 entry becomes an error.
  auto missing = evaluate_release(checker("0.1.1", "windows-x86_64"), per_platform);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, UpdaterErrorKind::no_platform_entry);

  // An older release is no update even when it has no entry for us.
  auto older = evaluate_release(checker("9.0.0", "windows-x86_64"), per_platform);
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->has_value());

  // Text that is not JSON fails as invalid_release, the same kind as a record of the wrong shape.
  auto broken = evaluate_release(checker("0.1.1"), "<html>");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, UpdaterErrorKind::invalid_release);
}

}  // namespace
}  // namespace kelo::updater
