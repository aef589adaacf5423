// The release record served by the update feed, the decision whether to offer
// it, and the offered update that the download, verification and installation use.
//
// Feed format: a JSON object with
//   "version"   a semantic version (SemVer 2.0.0, no leading "v"), required;
//   "notes"     text, optional;
//   "pub_date"  an RFC 3339 date-time text, optional;
// and either
//   "platforms" an object keyed by target ("linux-x86_64"), each value an object
//               with "url" (an absolute URL) and "signature" (Base64 of a
//               minisign signature file);
// or "url" and "signature" at the top level for every target.
// One feed serves every platform's clients and grows with them: keys this
// client does not know are ignored, at the top and in entries, and only the
// entry this client uses must be usable. A wrong type for a known top-level
// key, or both forms at once, make the record unusable. The URL's scheme is
// the download's to check: one it cannot fetch fails there, before any request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/semver/semver.h"
#include "platform/updater/error.h"
#include "platform/updater/settings.h"

namespace kelo::updater {

struct ReleasePlatform {
  std::string url;  // serialized by the URL parser
  std::string signature;

  friend bool operator==(const ReleasePlatform&, const ReleasePlatform&) = default;
};

// A target's entry as the feed gives it: usable, or why it is not.
using PlatformEntry = Result<ReleasePlatform, UpdaterError>;

struct ReleaseRecord {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Per-target entries; empty when the record has a single top-level entry.
  std::map<std::string, PlatformEntry, std::less<>> platforms;
  std::optional<ReleasePlatform> single;

  // The entry for `target`: the top-level one, or the target's; nullptr when
  // there is none, an invalid_release error when the target's is unusable.
  [[nodiscard]] Result<const ReleasePlatform*, UpdaterError> entry_for(std::string_view target) const;
};

[[nodiscard]] Result<ReleaseRecord, UpdaterError> parse_release_record(std::string_view json_text);

// True for an RFC 3339 date-time ("2024-02-29T12:00:00.5+01:00").
[[nodiscard]] bool is_rfc3339_date_time(std::string_view text);

// Whether `release` is offered to a program at `current`: the comparator decides
// when given; otherwise only a release above `current` (precedence, then build
// identifiers as the last key) is offered.
[[nodiscard]] bool should_offer(const semver::Version& current, const ReleaseRecord& release,
                                const std::optional<VersionComparator>& comparator);

// An offered update, with copies of the checker's settings (all but the time-out).
struct AvailableUpdate {
  // The release's version in canonical text ("1.3.0-beta.2+exp.sha.5114f85").
  std::string version;
  semver::Version release_version;
  semver::Version current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The platform entry's key that was used.
  std::string target;
  std::string download_url;
  // Base64 of the minisign signature file.
  std::string signature;

  http::HeaderMap request_headers;
  std::optional<std::string> proxy;
  bool no_proxy = false;
  std::optional<ClientHook> client_hook;
  // The download's own time-out; nothing sets it.
  std::optional<std::chrono::milliseconds> timeout;

  UpdaterSettings updater_settings;
  std::string app_name;
  std::vector<std::string> installer_arguments;
  std::vector<std::string> relaunch_arguments;
  bool pass_relaunch_arguments = true;
  std::optional<BeforeExitHook> before_exit_hook;
};

// What a feed answer with a 2xx status other than 204 means for `checker`: the
// record is parsed, the offer decided; an offered record without a usable
// entry for the checker's target is an error. Nothing when no update is offered.
[[nodiscard]] Result<std::optional<AvailableUpdate>, UpdaterError> evaluate_release(const UpdateChecker& checker,
                                                                                    std::string_view json_text);

// The offered update for `record` with the checker's settings copied in.
[[nodiscard]] Result<AvailableUpdate, UpdaterError> make_available_update(const UpdateChecker& checker,
                                                                          const ReleaseRecord& record);

}  // namespace kelo::updater
