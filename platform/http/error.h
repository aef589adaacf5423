// Errors of the HTTP client: what went wrong with a request that gave no usable
// response. A response with any status is not an error here.
#pragma once

#include <string>
#include <string_view>

namespace kelo::http {

enum class HttpErrorKind {
  invalid_url,         // the URL does not parse, or has no host
  unsupported_scheme,  // a scheme other than "http" or "https"
  invalid_header,      // a header name or value that cannot go on the wire
  invalid_proxy,       // a proxy URL that cannot be used
  resolve,             // name resolution of the host or the proxy failed
  connect,             // the connection could not be made
  tls,                 // the TLS handshake or the certificate check failed
  timeout,             // the request's deadline passed
  too_many_redirects,  // an 11th redirect in a row
  transport,           // sending the request or reading the response head failed
  body,                // reading the body failed after the head had arrived
  aborted,             // the caller's body handler asked to stop
  cancelled,           // the request's stop token was stopped
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transport;
  std::string message;
};

// A short name of the kind, for diagnostics and test output.
[[nodiscard]] std::string_view to_string(HttpErrorKind kind) noexcept;

}  // namespace kelo::http
