/*
 * Downloads an update package into memory. download_update builds an HTTP client and a GET request
 * for this one download, then passes the response to a PackageReceiver. The receiver's on_head
 * decides whether the body is read, and its on_chunk appends each chunk to a PackageBuffer.
 * PackageBuffer owns a malloc'd byte array that grows with realloc and never goes past its limit;
 * moving one hands over the pointer and leaves the source empty. After the request,
 * download_update checks the receiver's refusal before the transport result, so a refused package
 * is reported as too large whatever the client returned.
 */
#include "platform/updater/download.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/base/try.h"
#include "platform/http/client.h"
#include "platform/http/content_length.h"
#include "platform/http/status.h"
#include "platform/updater/feed_check.h"

namespace kelo::updater {

// The source keeps its limit but is left with no storage, so its destructor's free(nullptr) does
// nothing and the block is freed only once.
PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      max_size_(other.max_size_) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    max_size_ = other.max_size_;
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { std::free(data_); }

PackageBuffer::Append PackageBuffer::append(std::span<const std::uint8_t> bytes) noexcept {
  // Comparing against the room left avoids the overflow that size_ + bytes.size() could hit; size_
  // never exceeds max_size_, so the subtraction cannot wrap. Example: limit 10, size 8, 3
  // incoming: 3 > 2 gives over_limit and leaves the buffer unchanged.
  if (bytes.size() > max_size_ - size_) return Append::over_limit;
  if (size_ + bytes.size() > capacity_) {
    // The limit is no more than the bytes may take; the rule's capacity above
    // it would be room that can never be used.
    const std::size_t next = std::min(grown_capacity(capacity_, size_, bytes.size()), max_size_);
    // realloc, not a new block and a copy: glibc moves a large block's pages
    // (mremap), so growing a nearly full buffer does not hold it twice.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, next));
    // A failed realloc leaves the old block valid and still owned by data_, so the bytes already
    // held are kept and nothing of this chunk is appended.
    if (grown == nullptr) return Append::out_of_memory;
    data_ = grown;
    capacity_ = next;
  }
  // data_ is still null before the first growth, and memcpy with a null pointer is undefined even
  // for zero bytes.
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return Append::done;
}

// The buffer's limit is clamped to what size_t can hold, while on_head still compares
// Content-Length against the full 64-bit limit.
PackageReceiver::PackageReceiver(std::uint64_t max_package_bytes) noexcept
    : max_package_bytes_(max_package_bytes),
      out_{PackageBuffer(static_cast<std::size_t>(
               std::min<std::uint64_t>(max_package_bytes, std::numeric_limits<std::size_t>::max()))),
           std::nullopt} {}

http::BodyAction PackageReceiver::on_head(const http::HttpResponseHead& head) {
  // A failing status is not a refusal: the body is skipped and download_update reports the status
  // itself.
  if (!http::is_success_status(head.status)) return http::BodyAction::discard;
  if (auto value = http::find_header(head.headers, "Content-Length")) {
    out_.content_length = http::parse_content_length(*value);
  }
  // Example: with a 512 MiB limit, an announced 600 MiB is refused before any body byte. A missing
  // or unparsable length leaves the limit to on_chunk.
  if (out_.content_length && *out_.content_length > max_package_bytes_) {
    refusal_ = Refusal::too_large;
    return http::BodyAction::discard;
  }
  return http::BodyAction::read;
}

bool PackageReceiver::on_chunk(std::span<const std::uint8_t> chunk) noexcept {
  switch (out_.package.append(chunk)) {
    case PackageBuffer::Append::done:
      return true;
    case PackageBuffer::Append::over_limit:
      refusal_ = Refusal::too_large;
      return false;
    case PackageBuffer::Append::out_of_memory:
      refusal_ = Refusal::out_of_memory;
      return false;
  }
  // Reached only for a value outside the three Append cases; it stops the download.
  return false;
}

std::string download_status_text(std::uint16_t status) {
  return "Download request failed with status: " + http::display_status_code(status);
}

std::string too_large_text(std::uint64_t limit) {
  return "the package is larger than " + std::to_string(limit) + " bytes";
}

Result<DownloadedPackage, UpdaterError> download_update(const AvailableUpdate& update, const DownloadLimits& limits,
                                                        std::stop_token stop) {
  auto settings = KELO_TRY(update_client_settings(update.timeout, update.no_proxy, update.proxy, update.client_hook));
  // A client for this download alone: nothing is shared with the feed request.
  auto client = http::build_http_client(std::move(settings));
  if (!client) return unexpected(client_error(client.error()));

  auto request = http::new_http_request(*client, update.download_url);
  http::set_http_request_headers(request,
                                 request_headers_with_accept(update.request_headers, "application/octet-stream"));
  request.stall_limit = http::StallLimit{limits.stall_bytes, limits.stall_window};
  request.stop = std::move(stop);

  PackageReceiver receiver(limits.max_package_bytes);
  http::ResponseHandler handler;
  handler.on_head = [&](const http::HttpResponseHead& h) { return receiver.on_head(h); };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) { return receiver.on_chunk(chunk); };

  auto head = http::send_http_request(request, handler);
  // This comes first because a head refused for its Content-Length can still return a 2xx head,
  // which would otherwise pass the status check and return an empty package.
  if (receiver.refusal() == PackageReceiver::Refusal::too_large) {
    return unexpected(make_error(UpdaterErrorKind::http_client, too_large_text(limits.max_package_bytes)));
  }
  if (!head) {
    // Out of memory is checked only here, since a false from on_chunk stops the transfer and the
    // client then reports an error.
    if (receiver.refusal() == PackageReceiver::Refusal::out_of_memory) {
      return unexpected(make_error(UpdaterErrorKind::http_client, "the package does not fit in memory"));
    }
    return unexpected(client_error(head.error()));
  }
  if (!http::is_success_status(head->status)) {
    return unexpected(make_error(UpdaterErrorKind::download_status, download_status_text(head->status)));
  }
  // Moves the buffer out, leaving the receiver with an empty one.
  return receiver.take();
}

}  // namespace kelo::updater
