// A blocking HTTP/1.1 client on libcurl.
//
// Every request gets a fresh curl handle: no connection, TLS session or cookie
// is shared between requests. TLS is always verified against the system's trust
// store. The system's proxy environment (http_proxy, https_proxy, all_proxy,
// no_proxy, as libcurl reads them) applies unless the settings say otherwise.
// No compression is offered. Redirects are followed here, not by libcurl.
//
// Threads: an HttpClient is immutable once built and may be shared by any
// number of threads. send_http_request blocks the calling thread until the
// request is over; the handler's callbacks run on that thread. Any thread may
// stop a request's stop token: the request ends at once, as cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/error.h"
#include "platform/http/headers.h"
#include "platform/http/request_url.h"

namespace kelo::http {

// Redirects followed in a row; one more fails the request.
inline constexpr int max_redirects = 10;

// A proxy for requests of every scheme.
struct HttpProxy {
  std::string url;
};

struct ClientSettings {
  // Sent under every name that a request does not set itself.
  HeaderMap default_headers;
  // Deadline for a whole request: from sending, through every redirect, until
  // the body has been read. None: no deadline at all.
  std::optional<std::chrono::milliseconds> timeout;
  // Whether the proxy environment variables apply.
  bool use_system_proxy = true;
  std::optional<HttpProxy> proxy;
};

// The client's defaults: Accept "*/*", no User-Agent, no deadline, the system's
// proxy settings.
[[nodiscard]] ClientSettings new_http_client_settings();
void set_http_user_agent(ClientSettings& settings, std::string_view agent);
void set_http_timeout(ClientSettings& settings, std::chrono::milliseconds timeout);
// No proxy at all: neither a configured one nor the system's.
void disable_http_proxies(ClientSettings& settings);
// Checks that the text is a proxy URL curl can use (http, https, socks4, socks4a,
// socks5, socks5h, with a host).
[[nodiscard]] kelo::Result<HttpProxy, HttpError> new_http_proxy(std::string_view url);
void add_http_proxy(ClientSettings& settings, HttpProxy proxy);

class HttpClient {
 public:
  [[nodiscard]] const ClientSettings& settings() const noexcept { return *settings_; }

 private:
  friend kelo::Result<HttpClient, HttpError> build_http_client(ClientSettings settings);
  explicit HttpClient(std::shared_ptr<const ClientSettings> s) : settings_(std::move(s)) {}
  std::shared_ptr<const ClientSettings> settings_;
};

// Fails on default headers that cannot go on the wire.
[[nodiscard]] kelo::Result<HttpClient, HttpError> build_http_client(ClientSettings settings);

struct StallLimit {
  std::uint64_t min_bytes = 0;
  std::chrono::milliseconds window{0};
};

// A GET request under construction. It keeps its client alive.
struct HttpRequest {
  HttpClient client;
  // The URL without user info; an unusable URL is kept as the error that
  // sending will give.
  kelo::Result<RequestUrl, HttpError> url;
  HeaderMap headers;
  // Replaces the client's deadline for this request when set.
  std::optional<std::chrono::milliseconds> timeout;
  // Ends the request as timed out once fewer than `min_bytes` arrived within
  // `window`, from the start of each exchange: a server that stops sending is
  // given up on, however long the whole transfer may take. Unset: never.
  std::optional<StallLimit> stall_limit;
  // Stopped: the request ends at once, whatever it waits for (name, connection,
  // head or body), with a cancelled error; nothing more is sent or read.
  std::stop_token stop;
};

// A GET of `url`. User name and password in the URL become an Authorization
// header in the Basic scheme and are never sent in the request line or Host.
[[nodiscard]] HttpRequest new_http_request(const HttpClient& client, std::string_view url);
// For each name in `headers`, the request's values are replaced by all of the
// map's values, in order.
void set_http_request_headers(HttpRequest& request, const HeaderMap& headers);

struct HttpResponseHead {
  std::uint16_t status = 0;
  std::string reason;  // as the server sent it
  HeaderMap headers;
  std::string url;  // of the final request, without user info
};

enum class BodyAction { read, discard };

struct ResponseHandler {
  // Called once with the final response's head. `discard` ends the request
  // there, leaving the body unread. Unset: read.
  std::function<BodyAction(const HttpResponseHead&)> on_head;
  // Called for each run of body bytes, in order; the bytes are valid only during
  // the call. False stops reading, and the request fails as aborted. Unset: the
  // body is read and dropped.
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
};

// Sends the request and follows redirects (301, 302, 303, 307, 308 with a
// Location header, with GET, at most max_redirects). Gives the final head once
// the body has been read or discarded. Exceptions thrown by the handler come out
// of this call, after the transfer has been stopped.
[[nodiscard]] kelo::Result<HttpResponseHead, HttpError> send_http_request(const HttpRequest& request,
                                                                          const ResponseHandler& handler);

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// Sends the request and collects the whole body.
[[nodiscard]] kelo::Result<HttpResponse, HttpError> fetch(const HttpRequest& request);

}  // namespace kelo::http
