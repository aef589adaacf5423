/*
 * Gives each UpdaterErrorKind a fixed English phrase for diagnostics. The phrases say what kind of
 * failure happened; the details of a particular failure are left to the error's own message.
 */
#include "platform/updater/error.h"

namespace kelo::updater {

std::string_view describe(UpdaterErrorKind kind) noexcept {
  // Each case returns a string literal, so the returned view stays valid for the whole program and
  // needs no storage from the caller. Adding an enumerator without a case here makes it fall
  // through to the generic phrase below.
  switch (kind) {
    case UpdaterErrorKind::invalid_settings:
      return "invalid updater settings";
    case UpdaterErrorKind::no_endpoints:
      return "no update endpoint configured";
    case UpdaterErrorKind::io:
      return "I/O error";
    case UpdaterErrorKind::executable_folder:
      return "the executable path has no parent folder";
    case UpdaterErrorKind::http_client:
      return "HTTP client error";
    case UpdaterErrorKind::feed_status:
      return "the update feed answered with an error status";
    case UpdaterErrorKind::invalid_release:
      return "invalid release record";
    case UpdaterErrorKind::no_platform_entry:
      return "the release has no entry for this platform";
    case UpdaterErrorKind::download_status:
      return "download status error";
    case UpdaterErrorKind::invalid_public_key:
      return "invalid public key";
    case UpdaterErrorKind::invalid_signature:
      return "invalid signature";
    case UpdaterErrorKind::unsupported_algorithm:
      return "unsupported signature algorithm";
    case UpdaterErrorKind::key_id_mismatch:
      return "signed with another key";
    case UpdaterErrorKind::signature_mismatch:
      return "the package signature does not verify";
    case UpdaterErrorKind::global_signature_mismatch:
      return "the trusted comment signature does not verify";
    case UpdaterErrorKind::signed_version_mismatch:
      return "the signed version differs from the offered one";
    case UpdaterErrorKind::signed_version_missing:
      return "the signature names no version";
    case UpdaterErrorKind::unknown_package_kind:
      return "unknown package kind";
    case UpdaterErrorKind::temp_folder:
      return "the temporary folder could not be made";
    case UpdaterErrorKind::write_failed:
      return "the installer could not be written";
    case UpdaterErrorKind::invalid_archive:
      return "the archive could not be unpacked";
    case UpdaterErrorKind::unsafe_archive_entry:
      return "unsafe archive entry";
    case UpdaterErrorKind::no_installer_in_archive:
      return "the archive holds no installer";
    case UpdaterErrorKind::installer_start:
      return "the installer could not be started";
    case UpdaterErrorKind::cancelled:
      return "the update was stopped";
  }
  // Reached only for a value that names no enumerator, such as an integer cast to the enum; a
  // generic phrase is returned rather than an empty view.
  return "updater error";
}

}  // namespace kelo::updater
