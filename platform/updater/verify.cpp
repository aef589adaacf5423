/*
 * Checks a downloaded package against a minisign signature and public key, each given as Base64 of
 * its whole text file. Each file is decoded and split into lines, and its Base64 key or signature
 * line is unpacked into fixed arrays by byte offset. verify_signature then checks in turn the key
 * ids, the package signature (over the bytes themselves, or over their BLAKE2b digest for the "ED"
 * form), the global signature over signature plus trusted comment, and the version named in the
 * trusted comment. verify_update_signature feeds it the offered update's fields.
 */
#include "platform/updater/verify.h"

#include <glib.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/base/try.h"
#include "platform/semver/semver.h"
#include "platform/updater/release.h"

namespace kelo::updater {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

UpdaterError key_error(std::string message) {
  return make_error(UpdaterErrorKind::invalid_public_key, std::move(message));
}
UpdaterError sig_error(std::string message) {
  return make_error(UpdaterErrorKind::invalid_signature, std::move(message));
}

// sodium_init gives 0 on first success and 1 when already initialized, so calling it on every
// verification is accepted; only a negative value is failure.
bool ensure_sodium() { return sodium_init() >= 0; }

// Standard Base64 with padding, every character consumed.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Each 4 characters decode to at most 3 bytes, so this is an upper bound with slack; for example
  // 56 characters allow 45 bytes, and the result is trimmed to the decoded length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // With no end pointer, libsodium refuses text left unconsumed, and with no ignore set no
  // whitespace is skipped; the original variant also requires padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Decoded Base64 that is UTF-8 text, split into lines at "\n" (a "\r" before it
// is not part of the line; a final "\n" starts no new line).
std::optional<std::vector<std::string>> decode_text_lines(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::nullopt;
  const auto* chars = reinterpret_cast<const char*>(bytes->data());
  // Bytes that are not valid UTF-8 refuse the whole text before any line is split.
  if (!g_utf8_validate_len(chars, bytes->size(), nullptr)) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest(chars, bytes->size());
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only a "\r" right before a "\n" is dropped; for example "a\r\nb\n" gives "a" and "b", while
    // a last line ending in "\r" with no newline keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  return lines;
}

// N comes from the destination array, so at least N bytes must follow `from`; the exact length
// checks before each copy are what keep the reads in range.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

}  // namespace

Result<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view text) {
  auto lines = decode_text_lines(text);
  if (!lines) return unexpected(key_error("not Base64 of UTF-8 text"));
  // The first line, a free comment, is not examined; the key is on the second.
  if (lines->size() < 2) return unexpected(key_error("the key line is missing"));
  auto key = decode_base64((*lines)[1]);
  if (!key || key->size() != 42) return unexpected(key_error("the key line is not Base64 of 42 bytes"));
  // The key bytes begin with a two-letter algorithm tag, and "Ed" and "ED" both pass; the id and
  // key then follow at offsets 2 and 10.
  if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) return unexpected(key_error("unknown key algorithm"));
  MinisignPublicKey out;
  copy_to(out.algorithm, key->data());
  copy_to(out.key_id, key->data() + 2);
  copy_to(out.key, key->data() + 10);
  return out;
}

Result<MinisignSignature, UpdaterError> parse_signature(std::string_view text) {
  auto lines = decode_text_lines(text);
  if (!lines) return unexpected(sig_error("not Base64 of UTF-8 text"));
  // The lines needed are the free comment, the signature, the trusted comment and the global
  // signature; any lines past the fourth are ignored.
  if (lines->size() < 4) return unexpected(sig_error("a line is missing"));
  auto sig = decode_base64((*lines)[1]);
  if (!sig || sig->size() != 74) return unexpected(sig_error("the signature line is not Base64 of 74 bytes"));
  // An unknown tag here is reported as unsupported_algorithm, while the key parser reports the
  // same case as invalid_public_key.
  if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return unexpected(make_error(UpdaterErrorKind::unsupported_algorithm, "algorithm is neither Ed nor ED"));
  const std::string& comment_line = (*lines)[2];
  if (!comment_line.starts_with(trusted_prefix)) return unexpected(sig_error("no trusted comment"));
  auto global = decode_base64((*lines)[3]);
  if (!global || global->size() != 64) return unexpected(sig_error("the global signature is not Base64 of 64 bytes"));
  MinisignSignature out;
  copy_to(out.algorithm, sig->data());
  copy_to(out.key_id, sig->data() + 2);
  copy_to(out.signature, sig->data() + 10);
  // Everything after the prefix is kept, tabs included, for signed_version to split and for the
  // global signature check.
  out.trusted_comment = comment_line.substr(trusted_prefix.size());
  copy_to(out.global_signature, global->data());
  return out;
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view prefix = "version:";
  while (true) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    // Fields are tab-separated, and the first one beginning with "version:" wins; for example
    // "timestamp:1\tversion:1.2.0\tfile:x" gives "1.2.0". A bare "version:" gives an empty view,
    // not nothing.
    if (field.starts_with(prefix)) return field.substr(prefix.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

Result<void, UpdaterError> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_text,
                                            std::string_view public_key_text, std::string_view offered_version,
                                            SignedVersion rule) {
  if (!ensure_sodium()) return unexpected(make_error(UpdaterErrorKind::io, "libsodium could not start"));
  const auto key = KELO_TRY(parse_public_key(public_key_text));
  const auto sig = KELO_TRY(parse_signature(signature_text));
  // Ids are compared before any cryptography, so a signature made with another key fails as
  // key_id_mismatch rather than signature_mismatch.
  if (key.key_id != sig.key_id) return unexpected(make_error(UpdaterErrorKind::key_id_mismatch, "other key id"));

  int verified = -1;
  // The "ED" form signs the unkeyed 64-byte BLAKE2b digest of the package, and the "Ed" form the
  // package bytes themselves; both are checked with the same public key.
  if (sig.algorithm[1] == 'D') {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return unexpected(make_error(UpdaterErrorKind::signature_mismatch, "package signature"));

  // The global signature covers the package signature bytes followed by the trusted comment, so
  // any change to the comment, its version field included, fails this check.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return unexpected(make_error(UpdaterErrorKind::global_signature_mismatch, "trusted comment signature"));

  // The version is read only after the global signature has vouched for the comment.
  auto version = signed_version(sig.trusted_comment);
  if (!version) {
    if (rule == SignedVersion::required)
      return unexpected(make_error(UpdaterErrorKind::signed_version_missing, "no version in the trusted comment"));
    return {};
  }
  auto signed_parsed = semver::parse(*version);
  auto offered_parsed = semver::parse(offered_version);
  // When both texts parse as SemVer they are compared as versions, otherwise byte for byte, so a
  // text that is not SemVer matches only an identical text.
  const bool same = signed_parsed && offered_parsed ? *signed_parsed == *offered_parsed : *version == offered_version;
  if (!same)
    return unexpected(make_error(UpdaterErrorKind::signed_version_mismatch,
                                 "signed for " + std::string(*version) + ", offered " + std::string(offered_version)));
  return {};
}

Result<void, UpdaterError> verify_update_signature(const AvailableUpdate& update,
                                                   std::span<const std::uint8_t> package) {
  // The offered version is AvailableUpdate's canonical text, and require_signed_version decides
  // whether a trusted comment without a version is an error.
  return verify_signature(
      package, update.signature, update.updater_settings.pubkey, update.version,
      update.updater_settings.require_signed_version ? SignedVersion::required : SignedVersion::optional);
}

}  // namespace kelo::updater
