/*
 * Turns the feed's JSON body into an update decision. parse_release_record checks version, notes
 * and pub_date, plus either a top-level url and signature or a platforms map. evaluate_release
 * asks should_offer whether that version is offered over the current one. make_available_update
 * then picks the entry for the checker's target and copies the checker's settings into an
 * AvailableUpdate. Platform entries are stored as results, so a broken entry fails only when
 * entry_for selects it.
 */
#include "platform/updater/release.h"

#include <nlohmann/json.hpp>

#include "platform/base/try.h"
#include "platform/url/url.h"

namespace kelo::updater {
namespace {

using nlohmann::json;

UpdaterError release_error(std::string message) {
  return make_error(UpdaterErrorKind::invalid_release, std::move(message));
}

// An absolute URL of any scheme, serialized; the download decides whether it
// can fetch it. Blanks and control characters would be stripped or skipped by
// the parser; a text holding them is refused rather than silently changed.
std::optional<std::string> parse_download_url(std::string_view text) {
  // Bytes are compared unsigned, so UTF-8 bytes of 0x80 and above pass and only ASCII controls,
  // the blank and DEL are refused.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  auto url = kelo::url::parse(text);
  if (!url) return std::nullopt;
  // The parser's serialized href is stored, not the input text.
  return std::string(url->href());
}

// Keys other than "url" and "signature" are ignored.
PlatformEntry parse_entry(const json& object, std::string_view where) {
  if (!object.is_object()) return unexpected(release_error(std::string(where) + " is not an object"));
  auto url = object.find("url");
  auto signature = object.find("signature");
  if (url == object.end() || !url->is_string()) return unexpected(release_error(std::string(where) + " lacks a url"));
  if (signature == object.end() || !signature->is_string())
    return unexpected(release_error(std::string(where) + " lacks a signature"));
  // The url must parse as an absolute URL; on failure the message quotes the original text, with
  // kind invalid_release.
  auto parsed = parse_download_url(url->get_ref<const std::string&>());
  if (!parsed) return unexpected(release_error("not an absolute URL: " + url->get<std::string>()));
  return ReleasePlatform{std::move(*parsed), signature->get<std::string>()};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Bounds are checked first, so a short string fails instead of indexing past its end.
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Callers check with digits first; at most four digits keep int far from overflow.
int number(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// A top-level entry (single) serves every target. Otherwise an unknown target gives a null
// pointer, which the caller turns into no_platform_entry, and a broken entry returns its stored
// parse error.
Result<const ReleasePlatform*, UpdaterError> ReleaseRecord::entry_for(std::string_view target) const {
  if (single) return &*single;
  auto it = platforms.find(target);
  if (it == platforms.end()) return static_cast<const ReleasePlatform*>(nullptr);
  if (!it->second) return unexpected(it->second.error());
  return &it->second.value();
}

// RFC 3339 section 5.6: full-date "T" full-time; "T" and "Z" in either case.
bool is_rfc3339_date_time(std::string_view s) {
  // Twenty characters is the shortest valid text (date, T, time and Z), and this length guarantees
  // that every fixed index read below exists.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // Gregorian rule: divisible by 4 but not by 100, or divisible by 400. This admits February 29
  // only in leap years.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  // A second of 60 admits a leap second.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) return false;
  std::size_t pos = 19;
  // A fraction needs at least one digit but may have any number of them.
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  // A numeric offset must be exactly +hh:mm or -hh:mm at the very end.
  return pos + 6 == s.size() && digits(s, pos + 1, 2) && s[pos + 3] == ':' && digits(s, pos + 4, 2) &&
         number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
}

Result<ReleaseRecord, UpdaterError> parse_release_record(std::string_view json_text) {
  // With allow_exceptions false, bad JSON yields a discarded value instead of an exception.
  json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return unexpected(release_error("not JSON"));
  if (!doc.is_object()) return unexpected(release_error("not a JSON object"));

  ReleaseRecord record;
  bool has_version = false, has_url = false, has_signature = false, has_platforms = false;
  // A bad value for a known key fails at once and unknown keys are ignored. url and signature are
  // only noted here and checked after the loop.
  for (const auto& [key, value] : doc.items()) {
    if (key == "version") {
      if (!value.is_string()) return unexpected(release_error("version is not text"));
      auto parsed = semver::parse(value.get_ref<const std::string&>());
      if (!parsed)
        return unexpected(release_error("version is not a semantic version: " + std::string(describe(parsed.error()))));
      record.version = std::move(*parsed);
      has_version = true;
    } else if (key == "notes") {
      if (!value.is_string()) return unexpected(release_error("notes is not text"));
      record.notes = value.get<std::string>();
    } else if (key == "pub_date") {
      if (!value.is_string() || !is_rfc3339_date_time(value.get_ref<const std::string&>()))
        return unexpected(release_error("pub_date is not an RFC 3339 date-time"));
      record.pub_date = value.get<std::string>();
    } else if (key == "url") {
      has_url = true;
    } else if (key == "signature") {
      has_signature = true;
    } else if (key == "platforms") {
      if (!value.is_object()) return unexpected(release_error("platforms is not an object"));
      // Each entry is judged only when a client asks for it: another
      // platform's entry, usable or not, is no concern of this one.
      for (const auto& [target, entry] : value.items()) {
        // Each entry is stored with its parse result, error or not, and its messages are prefixed
        // "platform <name>".
        record.platforms.emplace(target, parse_entry(entry, "platform " + target));
      }
      has_platforms = true;
    }
  }
  if (!has_version) return unexpected(release_error("version is missing"));
  // Exactly one form is allowed: platforms alone, or url and signature together. Example:
  // platforms plus signature fails here, and url alone fails just below.
  if (has_platforms && (has_url || has_signature))
    return unexpected(release_error("both platforms and a top-level url or signature"));
  if (!has_platforms) {
    if (!has_url || !has_signature) return unexpected(release_error("neither platforms nor url and signature"));
    // The pair is rebuilt as an object so that the same parse_entry checks apply. Unlike a
    // platform entry, a failure here fails the whole record.
    json top = {{"url", doc["url"]}, {"signature", doc["signature"]}};
    record.single = KELO_TRY(parse_entry(top, "the release"));
  }
  return record;
}

bool should_offer(const semver::Version& current, const ReleaseRecord& release,
                  const std::optional<VersionComparator>& comparator) {
  // A set comparator replaces the semantic-version rule entirely; true means offer.
  if (comparator && *comparator) return (*comparator)(current, release);
  // Offers only a strictly greater release, with build metadata taking part in the comparison, so
  // an equal version is not offered.
  return semver::compare_with_build(release.version, current) > 0;
}

Result<AvailableUpdate, UpdaterError> make_available_update(const UpdateChecker& checker, const ReleaseRecord& record) {
  const std::string target = checker.release_target();
  const ReleasePlatform* entry = KELO_TRY(record.entry_for(target));
  // A missing target has its own error kind, distinct from a broken entry's invalid_release.
  if (!entry) return unexpected(make_error(UpdaterErrorKind::no_platform_entry, "no release for " + target));
  const UpdateCheckerSettings& s = checker.settings();
  AvailableUpdate update;
  // The release version is kept both as text and as the parsed value; the remaining fields copy
  // the checker's settings so the update carries them.
  update.version = semver::to_string(record.version);
  update.release_version = record.version;
  update.current_version = s.current_version;
  update.notes = record.notes;
  update.pub_date = record.pub_date;
  update.target = target;
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.request_headers = s.request_headers;
  update.proxy = s.proxy;
  update.no_proxy = s.no_proxy;
  update.client_hook = s.client_hook;
  update.updater_settings = s.updater_settings;
  update.app_name = s.app_name;
  update.installer_arguments = s.installer_arguments;
  update.relaunch_arguments = s.relaunch_arguments;
  update.pass_relaunch_arguments = s.pass_relaunch_arguments;
  update.before_exit_hook = s.before_exit_hook;
  return update;
}

Result<std::optional<AvailableUpdate>, UpdaterError> evaluate_release(const UpdateChecker& checker,
                                                                      std::string_view json_text) {
  const ReleaseRecord record = KELO_TRY(parse_release_record(json_text));
  // A release that is not offered yields an empty optional before any platform entry is looked at,
  // so a missing or broken entry matters only when the release is offered.
  if (!should_offer(checker.settings().current_version, record, checker.settings().version_comparator))
    return std::optional<AvailableUpdate>{};
  return std::optional<AvailableUpdate>(KELO_TRY(make_available_update(checker, record)));
}

}  // namespace kelo::updater
