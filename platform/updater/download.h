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
#include <stop_token>
#include <string>
#include <utility>

#include "platform/base/result.h"
#include "platform/http/client.h"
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

// One contiguous byte buffer that grows by grown_capacity, at most once per
// append, from no storage at all: nothing is reserved ahead of the bytes. It
// never takes more than its limit, neither in bytes nor in capacity.
class PackageBuffer {
 public:
  explicit PackageBuffer(std::size_t max_size = std::numeric_limits<std::size_t>::max()) noexcept
      : max_size_(max_size) {}
  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  enum class Append { done, over_limit, out_of_memory };
  // Appends all of `bytes`, or nothing when they would take the buffer past its
  // limit or memory runs out. Where the growth rule would pass the limit, the
  // capacity stops at the limit.
  [[nodiscard]] Append append(std::span<const std::uint8_t> bytes) noexcept;

  [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t max_size_;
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
  // The size the server announced; progress information only, except that
  // one over the limit refuses the package before its body.
  std::optional<std::uint64_t> content_length;
};

// What the download makes of the final response, apart from the network: the
// head decides whether the body is read, each chunk goes into the buffer. Not
// thread-safe; the HTTP client calls it from the downloading thread.
class PackageReceiver {
 public:
  explicit PackageReceiver(std::uint64_t max_package_bytes) noexcept;

  // Reads the announced length. The body of a status other than 2xx, or of a
  // package announced over the limit, is left unread.
  [[nodiscard]] http::BodyAction on_head(const http::HttpResponseHead& head);
  // Appends one run of body bytes; false stops the download (the package
  // would pass the limit, or memory ran out), with refusal() saying which.
  [[nodiscard]] bool on_chunk(std::span<const std::uint8_t> chunk) noexcept;

  enum class Refusal { none, too_large, out_of_memory };
  [[nodiscard]] Refusal refusal() const noexcept { return refusal_; }
  [[nodiscard]] const DownloadedPackage& received() const noexcept { return out_; }
  [[nodiscard]] DownloadedPackage take() noexcept { return std::move(out_); }

 private:
  std::uint64_t max_package_bytes_;
  DownloadedPackage out_;
  Refusal refusal_ = Refusal::none;
};

// "Download request failed with status: " and the status as display_status_code
// writes it.
[[nodiscard]] std::string download_status_text(std::uint16_t status);

// Downloads the offered update's package. Accept "application/octet-stream"
// unless the update's headers hold an Accept; the update's headers replace
// the request's per name; statuses 200 to 299 are accepted. Errors: http_client
// (no request possible, transport, redirects, body, a stall, a package over the
// limit), download_status; cancelled once `stop` is stopped, at once, with the
// bytes received so far released. Never holds more than the limit of package
// bytes.
[[nodiscard]] Result<DownloadedPackage, UpdaterError> download_update(const AvailableUpdate& update,
                                                                      const DownloadLimits& limits = {},
                                                                      std::stop_token stop = {});

}  // namespace kelo::updater
