#include "platform/updater/download.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/base/try.h"
#include "platform/http/client.h"
#include "platform/http/content_length.h"
#include "platform/http/status.h"
#include "platform/updater/feed_check.h"

namespace kelo::updater {

namespace {

UpdaterError client_error(const http::HttpError& e) {
  return make_error(UpdaterErrorKind::http_client, std::string(http::to_string(e.kind)) + ": " + e.message);
}

}  // namespace

void PackageBuffer::append(std::span<const std::uint8_t> bytes, std::size_t max_capacity) {
  const std::size_t needed = bytes_.size() + bytes.size();
  if (needed > bytes_.capacity()) {
    std::size_t next = grown_capacity(bytes_.capacity(), bytes_.size(), bytes.size());
    // Past half the limit, grow to the limit at once: one more copy of a
    // nearly full buffer would hold close to twice the limit for a moment.
    if (next > max_capacity / 2) next = std::max(max_capacity, needed);
    bytes_.reserve(next);
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::string download_status_text(std::uint16_t status) {
  return "Download request failed with status: " + http::display_status_code(status);
}

std::string too_large_text(std::uint64_t limit) {
  return "the package is larger than " + std::to_string(limit) + " bytes";
}

Result<DownloadedPackage, UpdaterError> download_update(const AvailableUpdate& update, const DownloadLimits& limits) {
  auto settings = KELO_TRY(update_client_settings(update.timeout, update.no_proxy, update.proxy, update.client_hook));
  // A client for this download alone: nothing is shared with the feed request.
  auto client = http::build_http_client(std::move(settings));
  if (!client) return unexpected(client_error(client.error()));

  auto request = http::new_http_request(*client, update.download_url);
  http::set_http_request_headers(request,
                                 request_headers_with_accept(update.request_headers, "application/octet-stream"));
  request.stall_limit = http::StallLimit{limits.stall_bytes, limits.stall_window};

  DownloadedPackage out;
  bool memory_exhausted = false;
  bool too_large = false;
  http::ResponseHandler handler;
  handler.on_head = [&](const http::HttpResponseHead& head) {
    if (!http::is_success_status(head.status)) return http::BodyAction::discard;
    if (auto value = http::find_header(head.headers, "Content-Length")) {
      out.content_length = http::parse_content_length(*value);
    }
    if (out.content_length && *out.content_length > limits.max_package_bytes) {
      too_large = true;
      return http::BodyAction::discard;
    }
    return http::BodyAction::read;
  };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    if (chunk.size() > limits.max_package_bytes - out.package.size()) {
      too_large = true;
      return false;
    }
    try {
      if (out.package.size() == 0 && out.content_length) out.package.reserve(*out.content_length);
      out.package.append(chunk, static_cast<std::size_t>(limits.max_package_bytes));
      return true;
    } catch (const std::bad_alloc&) {
      memory_exhausted = true;
    } catch (const std::length_error&) {
      memory_exhausted = true;
    }
    return false;
  };

  auto head = http::send_http_request(request, handler);
  if (too_large) return unexpected(make_error(UpdaterErrorKind::http_client, too_large_text(limits.max_package_bytes)));
  if (!head) {
    if (memory_exhausted) {
      return unexpected(make_error(UpdaterErrorKind::http_client, "the package does not fit in memory"));
    }
    return unexpected(client_error(head.error()));
  }
  if (!http::is_success_status(head->status)) {
    return unexpected(make_error(UpdaterErrorKind::download_status, download_status_text(head->status)));
  }
  return out;
}

}  // namespace kelo::updater
