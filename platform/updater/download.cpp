#include "platform/updater/download.h"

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

void PackageBuffer::append(std::span<const std::uint8_t> bytes) {
  const std::size_t next = grown_capacity(bytes_.capacity(), bytes_.size(), bytes.size());
  if (next != bytes_.capacity()) bytes_.reserve(next);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::string download_status_text(std::uint16_t status) {
  return "Download request failed with status: " + http::display_status_code(status);
}

Result<DownloadedPackage, UpdaterError> download_update(const AvailableUpdate& update) {
  auto settings = KELO_TRY(update_client_settings(update.timeout, update.no_proxy, update.proxy, update.client_hook));
  // A client for this download alone: nothing is shared with the feed request.
  auto client = http::build_http_client(std::move(settings));
  if (!client) return unexpected(client_error(client.error()));

  auto request = http::new_http_request(*client, update.download_url);
  http::set_http_request_headers(request,
                                 request_headers_with_accept(update.request_headers, "application/octet-stream"));

  DownloadedPackage out;
  bool memory_exhausted = false;
  http::ResponseHandler handler;
  handler.on_head = [&](const http::HttpResponseHead& head) {
    if (!http::is_success_status(head.status)) return http::BodyAction::discard;
    if (auto value = http::find_header(head.headers, "Content-Length")) {
      out.content_length = http::parse_content_length(*value);
    }
    return http::BodyAction::read;
  };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    try {
      out.package.append(chunk);
      return true;
    } catch (const std::bad_alloc&) {
      memory_exhausted = true;
    } catch (const std::length_error&) {
      memory_exhausted = true;
    }
    return false;
  };

  auto head = http::send_http_request(request, handler);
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
