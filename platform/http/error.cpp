/*
 * Maps each HttpErrorKind to a fixed name spelled like its enumerator. The switch has no default,
 * so compilers that warn on unhandled enumerators will flag a new kind missing here. A value
 * outside the enumerators falls through to "unknown". Every returned view points at a string
 * literal and stays valid for the life of the program.
 */
#include "platform/http/error.h"

namespace kelo::http {

std::string_view to_string(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::invalid_url:
      return "invalid_url";
    case HttpErrorKind::unsupported_scheme:
      return "unsupported_scheme";
    case HttpErrorKind::invalid_header:
      return "invalid_header";
    case HttpErrorKind::invalid_proxy:
      return "invalid_proxy";
    case HttpErrorKind::resolve:
      return "resolve";
    case HttpErrorKind::connect:
      return "connect";
    case HttpErrorKind::tls:
      return "tls";
    case HttpErrorKind::timeout:
      return "timeout";
    case HttpErrorKind::too_many_redirects:
      return "too_many_redirects";
    case HttpErrorKind::transport:
      return "transport";
    case HttpErrorKind::body:
      return "body";
    case HttpErrorKind::aborted:
      return "aborted";
    case HttpErrorKind::cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace kelo::http
