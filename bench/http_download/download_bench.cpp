// Peak resident memory (VmHWM) of downloading a 100 MiB package into memory,
// set beside the payload. Run: http_download_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/updater/download.h"
#include "tests/support/test_server.h"

namespace {

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
  // Reads Linux's /proc/self/status; if the file cannot be opened or the field is missing, the
  // loop finds no line and -1 comes back.
  std::ifstream f("/proc/self/status");
  std::string line;
  // The colon in the prefix makes the test match the whole field name, not just its first letters.
  const std::string prefix = std::string(field) + ":";
  while (std::getline(f, line)) {
    // rfind(prefix, 0) == 0 is a starts-with test. strtol skips the spaces after the colon and
    // stops at " kB", so "VmHWM:   20480 kB" gives 20480.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The payload size in MiB comes from the first argument, 100 by default; text that is not a
  // number makes strtol return 0.
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  // For example, 100 MiB is 100 * 1024 * 1024 = 104857600 bytes.
  const std::size_t payload = static_cast<std::size_t>(mib) * 1024 * 1024;
  kelo::test_support::TestServer server;

  kelo::updater::AvailableUpdate update;
  // The URL path gives the test server the byte count and the query gives a chunk size of 64 KiB.
  update.download_url = server.url("/bytes/" + std::to_string(payload) + "?chunk=65536");

  // VmHWM is the process's high-water mark of resident memory. It never goes down, so this reading
  // already includes any earlier peak, such as one from starting the server.
  const long before_kib = status_kib("VmHWM");
  const auto start = std::chrono::steady_clock::now();
  auto r = kelo::updater::download_update(update);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The run fails on an error result or on a package whose size is not the requested size; only an
  // error result has a message to print.
  if (!r || r->package.size() != payload) {
    std::fprintf(stderr, "download failed: %s\n", r ? "wrong size" : r.error().message.c_str());
    return 1;
  }
  const long peak_kib = status_kib("VmHWM");
  const double payload_mib = static_cast<double>(payload) / (1024.0 * 1024.0);
  const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
  // Growth is the rise of the peak during the download. For example, 20 MiB before and 230 MiB
  // after a 100 MiB payload gives growth / payload = 2.10.
  const double growth_mib = static_cast<double>(peak_kib - before_kib) / 1024.0;
  std::printf("payload            %8.1f MiB\n", payload_mib);
  // The buffer's capacity beside the payload shows how much of the growth is over-allocation in
  // the package buffer.
  std::printf("buffer capacity    %8.1f MiB\n", static_cast<double>(r->package.capacity()) / (1024.0 * 1024.0));
  std::printf("VmHWM before       %8.1f MiB\n", static_cast<double>(before_kib) / 1024.0);
  std::printf("VmHWM after        %8.1f MiB\n", peak_mib);
  std::printf("peak / payload     %8.2f\n", peak_mib / payload_mib);
  std::printf("growth / payload   %8.2f\n", growth_mib / payload_mib);
  std::printf("time               %8.2f s (%.0f MiB/s)\n", seconds, payload_mib / seconds);
  return 0;
}
