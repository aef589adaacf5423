// Verification time of a 100 MiB prehashed-signed package, beside `minisign -V`
// on the same file and signature. Prints the medians and their ratio.
//
// Our verification runs from memory (the package is already downloaded into a
// buffer); minisign reads the file, from the page cache after the first run.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/updater/verify.h"
#include "tests/support/run_command.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a command with all of its output discarded and returns the int that run_command gives; the
// callers treat 0 as success.
int run(const std::vector<std::string>& argv) {
  return kelo::test_support::run_command(argv, kelo::test_support::ChildOutput::discard_all);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Sized read: GCC warns of a null dereference inside istreambuf_iterator here.
  std::string text(static_cast<std::size_t>(fs::file_size(p)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string base64(const std::string& bytes) {
  // libsodium's encoded length counts a terminating NUL. For 3 input bytes that is 4 characters
  // plus the NUL, 5 in all.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL, so 3 input bytes give 4 characters.
  out.resize(out.size() - 1);
  return out;
}

// Times `runs` calls of f. The first call that returns false ends the loop with -1, which the
// caller reads as failure.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!f()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // After sorting, index size / 2 is the middle element: index 3 of 7 runs. With an even count it
  // would be the upper of the two middle values.
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // libsodium must be initialised before randombytes_buf and the Base64 helper are used.
  if (sodium_init() < 0) return 1;
  // A failing "minisign -v", including a missing binary, ends the bench with status 0 rather than
  // as an error.
  if (run({"minisign", "-v"}) != 0) {
    std::puts("minisign is not installed; nothing to compare with");
    return 0;
  }
  std::string pattern = (fs::temp_directory_path() / "kelo-verify-bench-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, which is why the string's writable buffer is passed.
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const fs::path pk = dir / "k.pub", sk = dir / "k.key", file = dir / "package", sig = dir / "package.minisig";

  // 100u << 20 is 104857600 bytes, 100 MiB.
  constexpr std::size_t size = 100u << 20;
  std::vector<std::uint8_t> package(size);
  randombytes_buf(package.data(), package.size());
  {
    // The inner block closes the stream, so the whole file is on disk before minisign signs it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  }
  // -G -W makes a key pair without a password, so no prompt blocks the run. The trusted comment
  // "version:1.0.0" matches the "1.0.0" passed to verify_signature below.
  if (run({"minisign", "-G", "-W", "-p", pk, "-s", sk}) != 0 ||
      run({"minisign", "-S", "-s", sk, "-m", file, "-x", sig, "-t", "version:1.0.0"}) != 0) {
    std::puts("minisign could not sign");
    return 1;
  }
  // verify_signature receives the Base64 of each whole file rather than the file text.
  const std::string key_text = base64(read_text(pk));
  const std::string sig_text = base64(read_text(sig));

  constexpr int runs = 7;
  const double ours = median_ms(
      runs, [&] { return kelo::updater::verify_signature(package, sig_text, key_text, "1.0.0").has_value(); });
  const double theirs = median_ms(runs, [&] {
    return run({"minisign", "-V", "-q", "-p", pk, "-m", file, "-x", sig}) == 0;
  });
  std::printf("package: %zu MiB, prehashed (ED), median of %d runs\n", size >> 20, runs);
  std::printf("verify_signature (from memory): %8.1f ms\n", ours);
  std::printf("minisign -V (file, page cache): %8.1f ms\n", theirs);
  // The ratio is printed only when both medians are valid; -1 marks a run that failed.
  if (ours > 0 && theirs > 0) std::printf("ratio ours / minisign:          %8.2f\n", ours / theirs);
  // The error_code overload of remove_all reports failures without throwing, and the result is not
  // checked.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ours > 0 && theirs > 0 ? 0 : 1;
}
