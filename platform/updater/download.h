// The update package download: one GET of the offered update's URL on a client
// of its own, the body read whole into one growing buffer.
//
// Blocking; call it from a worker thread. There is no deadline for the whole
// transfer: a slow server is waited for as long as it keeps sending, but one
// that stalls is given up on, and a package too large to hold is refused.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/updater/error.h"
#include "platform/updater/release.h"

namespace kelo::updater {

// The capacity a buffer of `length` bytes within `capacity` needs to take
// `incoming` more: unchanged when they fit, else the largest of twice the
// capacity, all the bytes, and 8.
[[nodiscard]] constexpr std::size_t grown_capacity(std::size_t capacity, std::size_t length,
                                                   std::size_t incoming) noexcept {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  const std::size_t needed = incoming > max - length ? max : length + incoming;
  if (needed <= capacity) return capacity;
  const std::size_t doubled = capacity > max / 2 ? max : capacity * 2;
  return std::max({doubled, needed, std::size_t{8}});
}

// One contiguous byte buffer that grows by grown_capacity, at most once per append.
class PackageBuffer {
 public:
  // Throws std::bad_alloc or std::length_error when memory runs out. Growth
  // stops at `max_capacity` unless the bytes need more.
  void append(std::span<const std::uint8_t> bytes, std::size_t max_capacity = std::numeric_limits<std::size_t>::max());
  // Room for `total` bytes in one allocation, so a known size never doubles.
  void reserve(std::size_t total) { bytes_.reserve(total); }

  [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] std::size_t capacity() const noexcept { return bytes_.capacity(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// What a download may cost. Registered as state (by tests) to replace the
// defaults; the program itself always uses the defaults.
struct DownloadLimits {
  // Fewer than `stall_bytes` within `stall_window` ends the download.
  std::chrono::milliseconds stall_window{std::chrono::seconds(60)};
  std::uint64_t stall_bytes = 1024;
  // Larger packages are refused, by their Content-Length or by the bytes received.
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

struct DownloadedPackage {
  PackageBuffer package;
  // The size the server announced; progress information only.
  std::optional<std::uint64_t> content_length;
};

// "Download request failed with status: " and the status as display_status_code
// writes it.
[[nodiscard]] std::string download_status_text(std::uint16_t status);

// Downloads the offered update's package. Accept "application/octet-stream"
// unless the update's headers hold an Accept; the update's headers replace
// the request's per name; statuses 200 to 299 are accepted. Errors: http_client
// (no request possible, transport, redirects, body, a stall, a package over the
// limit), download_status. Never holds more than the limit of package bytes.
[[nodiscard]] Result<DownloadedPackage, UpdaterError> download_update(const AvailableUpdate& update,
                                                                      const DownloadLimits& limits = {});

}  // namespace kelo::updater
