/*
 * call_once runs curl_global_init a single time, even under concurrent first calls; a failure
 * prints to stderr and aborts the process.
 */
#include "platform/http/curl_handle.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kelo::http {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("kelo: libcurl could not be initialised\n", stderr);
      std::abort();
    }
  });
}

}  // namespace kelo::http
