// Public-key and signature file parsing and verification on arbitrary input.
// A first byte with its low bit set means "the rest is the raw file": it is
// Base64-encoded first, so the fuzzer can reach the line structure directly.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/updater/verify.h"

namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = (data[0] & 1) ? base64(rest) : std::string(rest);
  using namespace kelo::updater;
  (void)parse_public_key(text);
  if (auto sig = parse_signature(text)) (void)signed_version(sig->trusted_comment);
  (void)signed_version(rest);
  // The same text as key and signature, over the raw input as the package.
  (void)verify_signature({data, size}, text, text, "1.2.3", SignedVersion::required);
  return 0;
}
