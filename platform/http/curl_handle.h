// Owning wrappers for libcurl handles, and the process-wide curl set-up.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kelo::http {

// curl_global_init, once per process, on first use from any thread.
void ensure_curl_initialised();

struct CurlEasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlMultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// A curl_slist that frees itself; append keeps ownership here.
class CurlSlist {
 public:
  // False when curl could not allocate the entry.
  [[nodiscard]] bool append(const char* line) {
    curl_slist* next = curl_slist_append(list_.get(), line);
    if (next == nullptr) return false;
    (void)list_.release();
    list_.reset(next);
    return true;
  }
  [[nodiscard]] curl_slist* get() const noexcept { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, CurlSlistDeleter> list_;
};

}  // namespace kelo::http
