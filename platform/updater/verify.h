// minisign signature verification of a downloaded update package.
//
// Pure functions over their arguments, safe on any thread. Verification reads
// the whole package from memory; with the prehashed algorithm ("ED") one pass
// computes its BLAKE2b-512 digest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/updater/error.h"

namespace kelo::updater {

struct AvailableUpdate;

// The key line of a minisign public-key file.
struct MinisignPublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file.
struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" over the data, "ED" over its BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // line 3 after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

enum class SignedVersion { optional, required };

// `text` is the Base64 of a whole public-key file (at least two lines, the second
// the Base64 of 42 bytes starting "Ed" or "ED").
[[nodiscard]] Result<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view text);

// `text` is the Base64 of a whole .minisig file (four lines).
[[nodiscard]] Result<MinisignSignature, UpdaterError> parse_signature(std::string_view text);

// The rest of the first tab-separated field of the trusted comment that begins
// with "version:", or nothing.
[[nodiscard]] std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Verifies `data` against the signature and key texts, then binds the trusted
// comment's version to `offered_version`: equal as semantic versions when both
// parse (every field, build identifiers included), else equal byte for byte.
// Without a "version:" field it passes unless `rule` is `required`.
[[nodiscard]] Result<void, UpdaterError> verify_signature(std::span<const std::uint8_t> data,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text,
                                                          std::string_view offered_version,
                                                          SignedVersion rule = SignedVersion::optional);

// The above with the update's signature, public key, version and
// `requireSignedVersion`.
[[nodiscard]] Result<void, UpdaterError> verify_update_signature(const AvailableUpdate& update,
                                                                 std::span<const std::uint8_t> package);

}  // namespace kelo::updater
