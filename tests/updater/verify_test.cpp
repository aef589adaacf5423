/*
 * Checks verify_signature against signatures made by the minisign tool itself. A suite setup makes
 * two key pairs and a test package once. Each table case signs the package with key a, applies its
 * mutate function to the package, the signature file text or the key text, then verifies and
 * compares the error kind. The signature and the key are both handed over as Base64 of whole file
 * texts, so the Base64 and line helpers build the inputs and also tamper with single lines or
 * their decoded bytes. Separate tests cover an empty package, parsing a fixed key and the
 * signed_version field parser.
 */
#include "platform/updater/verify.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/updater/test_files.h"

namespace kelo::updater {
namespace {

using testing::TempDir;

std::string base64(std::string_view bytes) {
  // The encoded length from libsodium counts a terminating NUL, which is trimmed after encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Returns an empty string when the text is not valid Base64 of the original variant. No ignore
// characters are passed, so any stray character fails. text.size() is always enough room, because
// decoded bytes are shorter than their text.
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

// Splits on '\n' with no empty last element for a trailing newline. For example, "a\nb\n" and
// "a\nb" both give {"a","b"}, "\n\n" gives {"",""}, and "" gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // When no newline is left, nl - start is huge and substr clamps it to the rest of the text.
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// Puts eol after every line, the last included, so join_lines(lines_of("a\nb")) gives "a\nb\n".
std::string join_lines(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + eol;
  return out;
}

// Key pairs and signatures made by the real minisign tool.
class MinisignVerify : public ::testing::Test {
 protected:
  // Runs once for the whole suite. When minisign is missing, dir_ stays null and SetUp skips every
  // test.
  static void SetUpTestSuite() {
    if (!testing::have_program("minisign")) return;
    dir_ = new TempDir();
    for (const char* name : {"a", "b"}) {
      auto base = dir_->path() / name;
      (void)test_support::run_command(
          {"minisign", "-G", "-W", "-p", base.string() + ".pub", "-s", base.string() + ".key"});
    }
    std::string package;
    // 100000 bytes whose values cycle through 0..250. It is large enough for the byte 5000 and
    // last-byte edits in the table.
    for (int i = 0; i < 100000; ++i) package += static_cast<char>((i * 131) % 251);
    testing::write_file(dir_->path() / "package", package);
    testing::write_file(dir_->path() / "empty", "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

 public:
  // Base64 of the entire .pub file text, comment line included. This is the form verify_signature
  // takes as its key.
  static std::string public_key(const char* key = "a") {
    return base64(testing::read_text(dir_->path() / (std::string(key) + ".pub")));
  }

 protected:
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "minisign is not installed; install the Debian package minisign to run these tests";
    ASSERT_TRUE(sodium_init() >= 0);
  }

  // Reads back the bytes that were written in SetUpTestSuite, so each test gets its own copy to
  // mutate.
  static std::vector<std::uint8_t> file(const char* name = "package") {
    return testing::read_file(dir_->path() / name);
  }

  // The signature file text for `name`, signed by `key` with `trusted_comment`.
  static std::string sign(const std::string& trusted_comment, bool legacy, const char* key = "a",
                          const char* name = "package") {
    // Every call overwrites the same out.minisig, so the text is read back before the next sign().
    auto sig = dir_->path() / "out.minisig";
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       (dir_->path() / (std::string(key) + ".key")).string(),
                                  "-m",       (dir_->path() / name).string(),
                                  "-x",       sig.string(),
                                  "-t",       trusted_comment};
    // -l asks minisign for a legacy signature instead of the default prehashed one.
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(test_support::run_command(argv), 0);
    return testing::read_text(sig);
  }

  static TempDir* dir_;
};

TempDir* MinisignVerify::dir_ = nullptr;

struct VerifyCase {
  // Lets gtest print a case by its name instead of dumping the std::function.
  friend void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* trusted_comment;
  bool legacy;
  const char* offered_version;
  // Changes applied before verifying: to the package, the signature file text, the key text.
  std::function<void(std::vector<std::uint8_t>&, std::string&, std::string&)> mutate;
  // Whether the trusted comment must carry a version field.
  SignedVersion rule;
  // nullopt means the verification must succeed.
  std::optional<UpdaterErrorKind> error;
};

void unchanged(std::vector<std::uint8_t>&, std::string&, std::string&) {}

// Rewrites line `index` (0-based) of the signature file text.
std::function<void(std::vector<std::uint8_t>&, std::string&, std::string&)> edit_line(
    std::size_t index, std::function<void(std::string&)> edit) {
  // index and edit are captured by value, because the lambda outlives this call inside the case
  // table. The signature is rejoined with "\n" endings.
  return [index, edit](std::vector<std::uint8_t>&, std::string& sig, std::string&) {
    auto lines = lines_of(sig);
    edit(lines[index]);
    sig = join_lines(lines);
  };
}

// Rewrites the decoded bytes of a Base64 line of the signature file.
std::function<void(std::vector<std::uint8_t>&, std::string&, std::string&)> edit_decoded_line(
    std::size_t index, std::function<void(std::string&)> edit) {
  return edit_line(index, [edit](std::string& line) {
    std::string bytes = unbase64(line);
    edit(bytes);
    line = base64(bytes);
  });
}

class MinisignVerifyTable : public MinisignVerify, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(MinisignVerifyTable, Verifies) {
  const auto& c = GetParam();
  std::vector<std::uint8_t> package = file();
  // Each case signs afresh with key a, with its own trusted comment and format.
  std::string sig = sign(c.trusted_comment, c.legacy);
  std::string key = public_key();
  c.mutate(package, sig, key);
  // The signature goes in as Base64 of the whole signature file text, matching the form of the
  // key.
  auto result = verify_signature(package, base64(sig), key, c.offered_version, c.rule);
  if (!c.error) {
    // Reading result.error() after has_value() can only happen when the expectation fails, which
    // is when there is an error to read.
    EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
  } else {
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, *c.error) << c.name << ": " << result.error().message;
  }
}

// Under this rule a missing version field is accepted, but a present one must match the offered
// version.
constexpr auto optional_version = SignedVersion::optional;
// A tab separates the fields. Only the version field is compared with the offered version.
constexpr const char* versioned = "timestamp:1700000000\tversion:1.2.3";

INSTANTIATE_TEST_SUITE_P(Table, MinisignVerifyTable,
                         ::testing::Values(VerifyCase{"prehashed", versioned, false, "1.2.3", unchanged,
                                                      optional_version, std::nullopt},
                                           VerifyCase{"legacy", versioned, true, "1.2.3", unchanged, optional_version,
                                                      std::nullopt},
                                           VerifyCase{"crlf_lines", versioned, false, "1.2.3",
                                                      [](auto&, std::string& sig, auto&) {
                                                        // Every line now ends in "\r\n", and verification
                                                        // must still succeed.
                                                        sig = join_lines(lines_of(sig), "\r\n");
                                                      },
                                                      optional_version, std::nullopt},
                                           VerifyCase{"package_byte_prehashed", versioned, false, "1.2.3",
                                                      [](std::vector<std::uint8_t>& p, auto&, auto&) { p[5000] ^= 1; },
                                                      optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{
                                               "package_byte_legacy", versioned, true, "1.2.3",
                                               [](std::vector<std::uint8_t>& p, auto&, auto&) { p.back() ^= 0x80; },
                                               optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{"package_truncated", versioned, false, "1.2.3",
                                                      [](std::vector<std::uint8_t>& p, auto&, auto&) { p.pop_back(); },
                                                      optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{"trusted_comment_byte", versioned, false, "1.2.3",
                                                      edit_line(2, [](std::string& l) { l.back() = '4'; }),
                                                      optional_version, UpdaterErrorKind::global_signature_mismatch},
                                           VerifyCase{"global_signature_byte", versioned, false, "1.2.3",
                                                      edit_decoded_line(3, [](std::string& b) { b[10] ^= 1; }),
                                                      optional_version, UpdaterErrorKind::global_signature_mismatch},
                                           VerifyCase{"signature_byte", versioned, false, "1.2.3",
                                                      edit_decoded_line(1, [](std::string& b) { b[40] ^= 1; }),
                                                      optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{"prehashed_marked_legacy", versioned, false, "1.2.3",
                                                      edit_decoded_line(1, [](std::string& b) { b[1] = 'd'; }),
                                                      optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{"other_algorithm", versioned, false, "1.2.3",
                                                      edit_decoded_line(1, [](std::string& b) { b[1] = 'X'; }),
                                                      optional_version, UpdaterErrorKind::unsupported_algorithm},
                                           VerifyCase{"other_key", versioned, false, "1.2.3",
                                                      [](auto&, auto&, std::string& key) {
                                                        // Key b has its own key id, so the id check fails
                                                        // before any signature is checked.
                                                        key = MinisignVerify::public_key("b");
                                                      },
                                                      optional_version, UpdaterErrorKind::key_id_mismatch},
                                           VerifyCase{"other_key_same_id", versioned, false, "1.2.3",
                                                      [](auto&, auto&, std::string& key) {
                                                        // Key b's Ed25519 key under key a's id: the ids agree, the
                                                        // signature does not.
                                                        auto a = lines_of(unbase64(MinisignVerify::public_key("a")));
                                                        auto b = lines_of(unbase64(MinisignVerify::public_key("b")));
                                                        std::string bytes = unbase64(a[1]);
                                                        bytes.replace(10, 32, unbase64(b[1]).substr(10, 32));
                                                        a[1] = base64(bytes);
                                                        key = base64(join_lines(a));
                                                      },
                                                      optional_version, UpdaterErrorKind::signature_mismatch},
                                           VerifyCase{"signature_not_base64", versioned, false, "1.2.3",
                                                      [](auto&, std::string& sig, auto&) { sig = "\x01not base64"; },
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"signature_line_short", versioned, false, "1.2.3",
                                                      edit_decoded_line(1, [](std::string& b) { b.pop_back(); }),
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"global_signature_short", versioned, false, "1.2.3",
                                                      edit_decoded_line(3, [](std::string& b) { b.pop_back(); }),
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"no_trusted_prefix", versioned, false, "1.2.3",
                                                      edit_line(2, [](std::string& l) { l[0] = 'T'; }),
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"line_missing", versioned, false, "1.2.3",
                                                      [](auto&, std::string& sig, auto&) {
                                                        auto lines = lines_of(sig);
                                                        lines.pop_back();
                                                        // Drops the last line, the global signature, leaving
                                                        // three lines.
                                                        sig = join_lines(lines);
                                                      },
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"signature_not_utf8", versioned, false, "1.2.3",
                                                      edit_line(0, [](std::string& l) { l += "\xff"; }),
                                                      optional_version, UpdaterErrorKind::invalid_signature},
                                           VerifyCase{"key_not_base64", versioned, false, "1.2.3",
                                                      [](auto&, auto&, std::string& key) { key.insert(4, "*"); },
                                                      optional_version, UpdaterErrorKind::invalid_public_key},
                                           VerifyCase{"key_line_missing", versioned, false, "1.2.3",
                                                      [](auto&, auto&, std::string& key) {
                                                        // Keeps only the comment line of the key file, so no
                                                        // key line is left.
                                                        key = base64(lines_of(unbase64(key))[0] + "\n");
                                                      },
                                                      optional_version, UpdaterErrorKind::invalid_public_key},
                                           VerifyCase{"version_mismatch", versioned, false, "1.2.4", unchanged,
                                                      optional_version, UpdaterErrorKind::signed_version_mismatch},
                                           VerifyCase{"signed_with_build", "version:1.2.3+b", false, "1.2.3", unchanged,
                                                      optional_version, UpdaterErrorKind::signed_version_mismatch},
                                           VerifyCase{"signed_with_leading_v", "version:v1.2.3", false, "1.2.3",
                                                      unchanged, optional_version,
                                                      UpdaterErrorKind::signed_version_mismatch},
                                           VerifyCase{"non_semver_same_text", "version:nightly", false, "nightly",
                                                      unchanged, optional_version, std::nullopt},
                                           VerifyCase{"first_version_field_counts", "version:1.2.3\tversion:9.9.9",
                                                      false, "1.2.3", unchanged, optional_version, std::nullopt},
                                           VerifyCase{"second_version_field_ignored", "version:9.9.9\tversion:1.2.3",
                                                      false, "1.2.3", unchanged, optional_version,
                                                      UpdaterErrorKind::signed_version_mismatch},
                                           VerifyCase{"field_must_begin_with_version", "app version:9.9.9", false,
                                                      "1.2.3", unchanged, optional_version, std::nullopt},
                                           VerifyCase{"no_version_field", "timestamp:1700000000\tfile:package", false,
                                                      "1.2.3", unchanged, optional_version, std::nullopt},
                                           VerifyCase{"no_version_field_required", "timestamp:1700000000", false,
                                                      "1.2.3", unchanged, SignedVersion::required,
                                                      UpdaterErrorKind::signed_version_missing},
                                           VerifyCase{"version_field_required", versioned, true, "1.2.3", unchanged,
                                                      SignedVersion::required, std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MinisignVerify, EmptyPackage) {
  // The empty file is signed. No rule is passed, so the call uses verify_signature's default rule.
  const std::string sig = base64(sign("version:1.0.0", false, "a", "empty"));
  EXPECT_TRUE(verify_signature({}, sig, public_key(), "1.0.0").has_value());
  const std::vector<std::uint8_t> one{0};
  // One zero byte against the empty file's signature must fail, so a zero-length package is really
  // covered by the signature.
  EXPECT_FALSE(verify_signature(one, sig, public_key(), "1.0.0").has_value());
}

TEST_F(MinisignVerify, BuildSettingKeyParses) {
  // The default key of the build: a real minisign key file.
  auto key = parse_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUU1RkIzNUFGM0QyQjBCOQpSV1M1c05MeldyTmZybWJad0Jua2xYL0Y0"
      "d0I4dXZSVkkyUXU3d3BEUE0vTDhWU0ZSUW84WVVYYwo=");
  // On failure the message explains the parse error.
  ASSERT_TRUE(key.has_value()) << key.error().message;
  // The first two algorithm bytes of a minisign public key are 'E' and 'd'.
  EXPECT_EQ(key->algorithm[0], 'E');
  EXPECT_EQ(key->algorithm[1], 'd');
}

TEST(SignedVersionField, Fields) {
  // The value is the text after "version:" in its tab-separated field, here ending at the next
  // tab.
  EXPECT_EQ(signed_version("timestamp:1\tversion:1.2.3\tfile:x"), std::optional<std::string_view>("1.2.3"));
  // An empty value is still a field, unlike a missing one.
  EXPECT_EQ(signed_version("version:"), std::optional<std::string_view>(""));
  // Without the colon the field is not recognized.
  EXPECT_EQ(signed_version("version 1.2.3"), std::nullopt);
  EXPECT_EQ(signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace kelo::updater
