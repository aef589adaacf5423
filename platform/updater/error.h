// The update client's error: a kind to branch on and a message for diagnostics.
// The message is for developers only; nothing of it is meant for the user.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kelo::updater {

enum class UpdaterErrorKind {
  // Settings and building the checker.
  invalid_settings,   // the "updater" entry is malformed or lacks "pubkey"
  no_endpoints,       // no feed endpoint configured
  io,                 // an operating-system call failed; the message carries its reason
  executable_folder,  // the program's path has no parent folder
  // The feed check.
  http_client,        // the HTTP client failed (transport, TLS, redirects, bad URL, body)
  feed_status,        // the feed answered outside 200..299 (204 is no error)
  invalid_release,    // the release record is not usable
  no_platform_entry,  // the record has no entry for this target
  // The download.
  download_status,  // "Download request failed with status: ..."
  // Signature verification.
  invalid_public_key,         // not Base64 / UTF-8, a line missing, wrong length or algorithm
  invalid_signature,          // likewise for the signature file, or no "trusted comment: "
  unsupported_algorithm,      // signature algorithm other than "Ed" or "ED"
  key_id_mismatch,            // signed with another key
  signature_mismatch,         // the package signature does not verify
  global_signature_mismatch,  // the trusted comment's signature does not verify
  signed_version_mismatch,    // the trusted comment names another version
  signed_version_missing,     // no "version:" field while one is required
  // Installation.
  unknown_package_kind,     // neither ZIP, executable nor Windows Installer package
  temp_folder,              // the temporary folder could not be made
  write_failed,             // the installer file could not be written
  invalid_archive,          // the ZIP archive could not be read or unpacked
  unsafe_archive_entry,     // an entry would land outside the folder, or is a link
  no_installer_in_archive,  // no entry with the extension "exe" or "msi"
  installer_start,          // the installer could not be started
  // Any step.
  cancelled,  // the caller's stop token was stopped (the program is ending)
};

std::string_view describe(UpdaterErrorKind kind) noexcept;

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::io;
  std::string message;

  friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

inline UpdaterError make_error(UpdaterErrorKind kind, std::string message = {}) {
  return UpdaterError{kind, std::move(message)};
}

}  // namespace kelo::updater
