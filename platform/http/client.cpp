/*
 * Implements the blocking GET client declared in client.h. send_http_request checks the request,
 * fixes one deadline for all hops, then loops. Each hop builds an Exchange that drives a fresh
 * curl easy handle through a multi handle. curl's header, write and progress callbacks feed the
 * Exchange, which parses the head, decides whether to redirect, and passes the final head and body
 * to the ResponseHandler. The loop follows redirects until a hop gives a final head or
 * max_redirects is reached; fetch wraps it with a handler that collects the body.
 */
#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>

#include "platform/base/try.h"
#include "platform/http/curl_handle.h"
#include "platform/http/redirect.h"

namespace kelo::http {

namespace {

using Clock = std::chrono::steady_clock;

// Checked again on every hop in send_http_request, because a Location may name any scheme.
bool is_supported_scheme(std::string_view scheme) noexcept { return scheme == "http" || scheme == "https"; }

// Leading blanks only, but trailing CR and LF too, because curl hands each header line over with
// its line ending: "  text/html\r\n" gives "text/html".
std::string_view trim_ows(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The kind starts as body when the final head was already passed on, so the failure hit mid-body,
// and as transport otherwise; the listed codes override either. curl's error buffer text, when
// present, follows the code's text after ": ".
HttpError error_from_curl(CURLcode rc, const char* detail, bool head_delivered) {
  std::string message = curl_easy_strerror(rc);
  if (detail != nullptr && detail[0] != '\0') {
    message += ": ";
    message += detail;
  }
  HttpErrorKind kind = head_delivered ? HttpErrorKind::body : HttpErrorKind::transport;
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = HttpErrorKind::unsupported_scheme;
      break;
    case CURLE_URL_MALFORMAT:
      kind = HttpErrorKind::invalid_url;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = HttpErrorKind::resolve;
      break;
    case CURLE_COULDNT_CONNECT:
      kind = HttpErrorKind::connect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = HttpErrorKind::timeout;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      kind = HttpErrorKind::tls;
      break;
    default:
      break;
  }
  return {kind, std::move(message)};
}

// One exchange with one server: no redirect handling.
class Exchange {
 public:
  // Only references are kept, so the handler and URL must outlive run.
  Exchange(const ResponseHandler& handler, const RequestUrl& url) : handler_(handler), url_(url) {}

  struct Outcome {
    HttpResponseHead head;
    std::optional<RequestUrl> redirect;  // set: follow it
  };

  kelo::Result<Outcome, HttpError> run(const ClientSettings& settings, const HeaderMap& headers,
                                       std::optional<Clock::time_point> deadline,
                                       const std::optional<StallLimit>& stall_limit, const std::stop_token& stop);

 private:
  // The transfer of `easy`, ended early when `stop` is stopped.
  CURLcode perform(CURL* easy, const std::stop_token& stop);
  // These are static because libcurl calls them through C function pointers with `this` as `self`.
  // Returning anything but `n` makes curl end the transfer with a write error; a non-zero return
  // from on_progress ends it too.
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t on_write(char* data, size_t size, size_t count, void* self) noexcept;
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept;
  // True once the stall limit is broken: too few bytes in the current window.
  bool stalled();
  // These return false to end the transfer early; run then reports the reason from the flags below
  // rather than from curl's code.
  bool header_line(std::string_view line);
  bool head_complete();
  bool body_bytes(std::span<const std::uint8_t> bytes);

  const ResponseHandler& handler_;
  const RequestUrl& url_;
  // Holds the head being parsed; fields_ collects its lines until the blank line ends it.
  HttpResponseHead head_;
  std::vector<HeaderEntry> fields_;
  // True between a status line and the blank line that ends that head.
  bool in_head_ = false;
  // Set once the final head has gone to the handler. After that, header lines are trailers and are
  // ignored, and body bytes are passed on.
  bool head_delivered_ = false;
  bool discarded_ = false;
  bool aborted_by_handler_ = false;
  std::optional<RequestUrl> redirect_;
  // Holds a handler exception caught inside a noexcept callback; run rethrows it after the
  // transfer has ended.
  std::exception_ptr exception_;
  // Stall watch: bytes of head and body seen, and where the current window began.
  std::optional<StallLimit> stall_limit_;
  // Counts head and body bytes together, so a slow head counts as a stall as well.
  std::uint64_t bytes_seen_ = 0;
  // The value of bytes_seen_ when the current window began.
  std::uint64_t window_bytes_ = 0;
  Clock::time_point window_start_;
  bool stalled_ = false;
  bool cancelled_ = false;
};

CURLcode Exchange::perform(CURL* easy, const std::stop_token& stop) {
  // A multi handle rather than curl_easy_perform: its wait can be woken from
  // another thread, so a stop ends the transfer at once instead of at the
  // next progress call.
  CurlMulti multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  bool done = false;
  {
    // The callback is registered only for the loop. If stop was already requested, it runs at once
    // and the check at the top of the loop ends the transfer.
    std::stop_callback wake(stop, [m]() noexcept { (void)curl_multi_wakeup(m); });
    int running = 1;
    while (!done) {
      // rc stays CURLE_OK here, but run checks cancelled_ before it.
      if (stop.stop_requested()) {
        cancelled_ = true;
        break;
      }
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_OUT_OF_MEMORY;  // the multi interface fails only for want of memory or on misuse
        break;
      }
      int left = 0;
      // All queued messages are drained; only a DONE for this handle ends the loop.
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          rc = msg->data.result;
          done = true;
        }
      }
      // Waits up to 1000 ms for socket activity, curl's own timers, or a wakeup from the stop
      // callback.
      if (!done && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        rc = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
  }  // no wake-up runs past here
  (void)curl_multi_remove_handle(m, easy);
  return rc;
}

// A window restarts when min_bytes have arrived since it began, timed from this check rather than
// from the arrival. Example: min_bytes 1000 and window 5000 ms; 1200 bytes are seen at 2 s, so the
// window restarts at 2 s from 1200. It counts as stalled at 7 s or later if fewer than 2200 bytes
// have arrived by then.
bool Exchange::stalled() {
  if (!stall_limit_) return false;
  const auto now = Clock::now();
  if (bytes_seen_ - window_bytes_ >= stall_limit_->min_bytes) {
    window_bytes_ = bytes_seen_;
    window_start_ = now;
    return false;
  }
  return now - window_start_ >= stall_limit_->window;
}

// Set only when a stall limit exists. curl then fails the transfer as aborted by callback, but run
// reports a timeout because it checks stalled_ first.
int Exchange::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* ex = static_cast<Exchange*>(self);
  if (!ex->stalled()) return 0;
  ex->stalled_ = true;
  return 1;  // ends the transfer
}

// Bytes are counted before parsing, so even lines that are ignored keep the stall watch satisfied.
size_t Exchange::on_header(char* data, size_t size, size_t count, void* self) noexcept {
  auto* ex = static_cast<Exchange*>(self);
  const size_t n = size * count;
  ex->bytes_seen_ += n;
  try {
    return ex->header_line(std::string_view(data, n)) ? n : 0;
  } catch (...) {
    ex->exception_ = std::current_exception();
    return 0;
  }
}

size_t Exchange::on_write(char* data, size_t size, size_t count, void* self) noexcept {
  auto* ex = static_cast<Exchange*>(self);
  const size_t n = size * count;
  ex->bytes_seen_ += n;
  try {
    return ex->body_bytes(std::span(reinterpret_cast<const std::uint8_t*>(data), n)) ? n : 0;
  } catch (...) {
    ex->exception_ = std::current_exception();
    return 0;
  }
}

// True means keep going; false ends the transfer. curl passes each line with its CRLF, and a blank
// line is "\r\n", not empty.
bool Exchange::header_line(std::string_view line) {
  // Trailers of a chunked body come here too, after the head: not part of it.
  if (head_delivered_ || line.empty()) return true;
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head; interim (1xx) heads are dropped.
    head_ = HttpResponseHead{};
    fields_.clear();
    in_head_ = true;
    // rest is the text after the first space, or empty when there is none. "HTTP/1.1 404 Not
    // Found\r\n" gives status 404 and reason "Not Found". Without three digits the status stays 0.
    std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    if (rest.size() >= 3 && std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
      head_.status = static_cast<std::uint16_t>((rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0'));
      head_.reason = std::string(trim_ows(rest.substr(3)));
    }
    return true;
  }
  // Non-status lines outside a head are ignored.
  if (!in_head_) return true;
  if (line == "\r\n" || line == "\n") {
    in_head_ = false;
    // For a 1xx head, in_head_ goes false and the next status line starts afresh.
    if (head_.status >= 100 && head_.status < 200) return true;
    return head_complete();
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // obs-fold: a continuation of the previous field's value.
    if (!fields_.empty()) {
      fields_.back().value += ' ';
      fields_.back().value += trim_ows(line);
    }
    return true;
  }
  const auto colon = line.find(':');
  // Lines with no colon, or with an empty name, are dropped.
  if (colon == std::string_view::npos || colon == 0) return true;
  fields_.push_back({std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  return true;
}

// Fields move into headers in arrival order, so repeated names keep their order. A redirect
// returns false before head_delivered_ is set. That cuts the transfer, keeps the handler out of
// it, and run returns the redirect even though curl reports a write error.
bool Exchange::head_complete() {
  for (auto& f : fields_) head_.headers.append(std::move(f.name), std::move(f.value));
  fields_.clear();
  head_.url = url_.without_credentials();
  if (is_redirect_status(head_.status)) {
    if (auto location = head_.headers.first("Location")) {
      // A Location that does not parse is not followed: the 3xx is the answer.
      if (auto next = parse_request_url(*location, &url_)) {
        redirect_ = std::move(next).value();
        return false;  // the body of a redirect is of no use
      }
    }
  }
  // head_delivered_ is set before on_head runs. A discard then ends the transfer, and run treats
  // it as success because discarded_ is checked before rc.
  head_delivered_ = true;
  if (handler_.on_head && handler_.on_head(head_) == BodyAction::discard) {
    discarded_ = true;
    return false;
  }
  return true;
}

// Bytes that arrive before the final head are ignored, and empty runs are never passed to
// on_chunk.
bool Exchange::body_bytes(std::span<const std::uint8_t> bytes) {
  if (!head_delivered_) return true;
  if (!handler_.on_chunk || bytes.empty()) return true;
  if (!handler_.on_chunk(bytes)) {
    aborted_by_handler_ = true;
    return false;
  }
  return true;
}

// Example: {"X-A", ""} becomes "X-A;", and {"X-A", "1"} becomes "X-A: 1".
bool append_header_line(CurlSlist& list, const HeaderEntry& h) {
  // curl drops "Name:" and sends "Name;" as an empty header.
  std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
  return list.append(line.c_str());
}

// One use per Exchange: the stall, flag and head state are never reset.
kelo::Result<Exchange::Outcome, HttpError> Exchange::run(const ClientSettings& settings, const HeaderMap& headers,
                                                         std::optional<Clock::time_point> deadline,
                                                         const std::optional<StallLimit>& stall_limit,
                                                         const std::stop_token& stop) {
  ensure_curl_initialised();
  CurlEasy easy(curl_easy_init());
  if (!easy) return kelo::unexpected(HttpError{HttpErrorKind::transport, "curl handle could not be made"});
  CURL* h = easy.get();

  CurlSlist list;
  for (const auto& e : headers.entries()) {
    if (!append_header_line(list, e)) return kelo::unexpected(HttpError{HttpErrorKind::transport, "out of memory"});
  }
  // "Accept:" removes curl's own Accept header, so no Accept goes out when neither the request nor
  // the defaults set one.
  if (!headers.contains("Accept") && !list.append("Accept:")) {
    return kelo::unexpected(HttpError{HttpErrorKind::transport, "out of memory"});
  }

  // Credentials never reach curl; new_http_request already turned them into an Authorization
  // header.
  const std::string target = url_.without_credentials();
  // curl writes into this buffer during perform, which returns before the buffer leaves scope.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are handled by send_http_request.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  // A proxy's CONNECT reply is not sent to on_header, so its status line cannot be taken for the
  // server's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Keep-alive probes notice a peer that vanished; they never end a slow
  // transfer from a live one.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  // Neither flag set: an empty CURLOPT_PROXY turns off every proxy, including the environment's. A
  // set proxy is used, and with the system proxy off an empty CURLOPT_NOPROXY keeps no_proxy from
  // exempting any host. Otherwise curl's own environment handling applies.
  if (!settings.use_system_proxy && !settings.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  } else if (settings.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy->url.c_str());
    if (!settings.use_system_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  // Only the time left on the shared deadline is given, so all hops share one budget. With a 10000
  // ms timeout and a first hop of 3200 ms, the second hop gets about 6800 ms. A deadline already
  // passed fails before anything is sent.
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return kelo::unexpected(HttpError{HttpErrorKind::timeout, "the request's deadline passed"});
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  // Each exchange starts its own first window here.
  if (stall_limit) {
    stall_limit_ = stall_limit;
    window_start_ = Clock::now();
    // libcurl calls this at least once a second, also while nothing arrives.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  // Deliberate ends come first, so the curl code they cause is not reported: exception, stop,
  // stall, redirect, discard, then handler abort.
  const CURLcode rc = perform(h, stop);
  if (exception_) std::rethrow_exception(exception_);
  if (cancelled_) return kelo::unexpected(HttpError{HttpErrorKind::cancelled, "the request was stopped"});
  if (stalled_) {
    return kelo::unexpected(HttpError{HttpErrorKind::timeout,
                                      "the transfer stalled: fewer than " + std::to_string(stall_limit_->min_bytes) +
                                          " bytes in " + std::to_string(stall_limit_->window.count()) + " ms"});
  }
  if (redirect_) return Outcome{std::move(head_), std::move(redirect_)};
  if (discarded_) return Outcome{std::move(head_), std::nullopt};
  if (aborted_by_handler_) {
    return kelo::unexpected(HttpError{HttpErrorKind::aborted, "the body handler stopped the transfer"});
  }
  if (rc != CURLE_OK) return kelo::unexpected(error_from_curl(rc, error_buffer, head_delivered_));
  // curl succeeded, yet no final head was parsed, for example when only 1xx heads came.
  if (!head_delivered_) return kelo::unexpected(HttpError{HttpErrorKind::transport, "no response head"});
  return Outcome{std::move(head_), std::nullopt};
}

}  // namespace

// The Accept default only fills in when a request sets no Accept of its own.
ClientSettings new_http_client_settings() {
  ClientSettings s;
  s.default_headers.append("Accept", "*/*");
  return s;
}

void set_http_user_agent(ClientSettings& settings, std::string_view agent) {
  (void)insert_header(settings.default_headers, "User-Agent", std::string(agent));
}

void set_http_timeout(ClientSettings& settings, std::chrono::milliseconds timeout) { settings.timeout = timeout; }

// Both are cleared, so run disables every proxy.
void disable_http_proxies(ClientSettings& settings) {
  settings.use_system_proxy = false;
  settings.proxy.reset();
}

// The text is returned as given, not normalised; only its scheme is checked against the list.
kelo::Result<HttpProxy, HttpError> new_http_proxy(std::string_view url) {
  auto parsed = parse_request_url(url);
  if (!parsed) return kelo::unexpected(HttpError{HttpErrorKind::invalid_proxy, "not a proxy URL"});
  static constexpr std::string_view schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(schemes), std::end(schemes), parsed->scheme) == std::end(schemes)) {
    return kelo::unexpected(HttpError{HttpErrorKind::invalid_proxy, "unsupported proxy scheme " + parsed->scheme});
  }
  return HttpProxy{std::string(url)};
}

void add_http_proxy(ClientSettings& settings, HttpProxy proxy) { settings.proxy = std::move(proxy); }

kelo::Result<HttpClient, HttpError> build_http_client(ClientSettings settings) {
  for (const auto& e : settings.default_headers.entries()) {
    if (!is_valid_header_name(e.name) || !is_valid_header_value(e.value)) {
      return kelo::unexpected(HttpError{HttpErrorKind::invalid_header, "invalid default header " + e.name});
    }
  }
  // A NUL would cut the URL short when it is passed to curl as a C string.
  if (settings.proxy && settings.proxy->url.find('\0') != std::string::npos) {
    return kelo::unexpected(HttpError{HttpErrorKind::invalid_proxy, "proxy URL holds NUL"});
  }
  // The settings are frozen and shared by every copy of the client and by each request made from
  // it.
  return HttpClient(std::make_shared<const ClientSettings>(std::move(settings)));
}

// A parse failure is kept in request.url and is returned by send_http_request. Credentials are
// cleared even when basic_authorization yields no header.
HttpRequest new_http_request(const HttpClient& client, std::string_view url) {
  HttpRequest request{client, parse_request_url(url), {}, std::nullopt, std::nullopt, {}};
  if (request.url) {
    RequestUrl& u = request.url.value();
    if (u.has_credentials()) {
      if (auto auth = basic_authorization(u.username, u.password)) request.headers.append("Authorization", *auth);
      u.username.clear();
      u.password.clear();
    }
  }
  return request;
}

void set_http_request_headers(HttpRequest& request, const HeaderMap& headers) {
  replace_headers(request.headers, headers);
}

kelo::Result<HttpResponseHead, HttpError> send_http_request(const HttpRequest& request,
                                                            const ResponseHandler& handler) {
  // Request headers are checked here on every send, because set_http_request_headers does not
  // check them.
  if (!request.url) return kelo::unexpected(request.url.error());
  const ClientSettings& settings = request.client.settings();
  for (const auto& e : request.headers.entries()) {
    if (!is_valid_header_name(e.name) || !is_valid_header_value(e.value)) {
      return kelo::unexpected(HttpError{HttpErrorKind::invalid_header, "invalid header " + e.name});
    }
  }
  std::optional<Clock::time_point> deadline;
  // The request's timeout overrides the client's, and the deadline is fixed once for the whole
  // chain of hops.
  if (const auto timeout = request.timeout ? request.timeout : settings.timeout) deadline = Clock::now() + *timeout;

  // These are copies, so redirect rules can change the URL and headers without touching the
  // request.
  RequestUrl current = request.url.value();
  HeaderMap headers = request.headers;
  for (int redirects = 0;; ++redirects) {
    if (!is_supported_scheme(current.scheme)) {
      return kelo::unexpected(HttpError{HttpErrorKind::unsupported_scheme, "unsupported scheme " + current.scheme});
    }
    // Rebuilt on every hop, because the redirect rules may have changed which names the request
    // sets.
    HeaderMap wire = headers;
    for (const auto& d : settings.default_headers.entries()) {
      if (!headers.contains(d.name)) wire.append(d.name, d.value);
    }
    Exchange exchange(handler, current);
    auto outcome = KELO_TRY(exchange.run(settings, wire, deadline, request.stall_limit, request.stop));
    if (!outcome.redirect) return std::move(outcome.head);
    auto& next = outcome.redirect;
    // redirects counts the hops already followed. The eleventh redirect arrives with redirects
    // equal to 10 and fails.
    if (redirects == max_redirects) {
      return kelo::unexpected(HttpError{HttpErrorKind::too_many_redirects, "more than 10 redirects"});
    }
    // Credentials written into a Location are never sent.
    next->username.clear();
    next->password.clear();
    apply_redirect_header_rules(headers, current, *next);
    current = std::move(*next);
  }
}

// on_head is left unset, so every final body is read; bodies of redirects never reach on_chunk.
kelo::Result<HttpResponse, HttpError> fetch(const HttpRequest& request) {
  std::string body;
  ResponseHandler handler;
  handler.on_chunk = [&body](std::span<const std::uint8_t> bytes) {
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  };
  HttpResponseHead head = KELO_TRY(send_http_request(request, handler));
  return HttpResponse{std::move(head), std::move(body)};
}

}  // namespace kelo::http
