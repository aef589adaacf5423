/*
 * Runs the update check over HTTP. check_for_update builds one client-settings value from the
 * checker's settings and tries each endpoint in order through check_endpoint. check_endpoint
 * builds a client, sends a GET carrying the stop token and the Accept-defaulted headers, and maps
 * the response. A 204 means no update, another success status hands the body to evaluate_release,
 * and anything else becomes an UpdaterError. The loop ends at the first success or cancellation,
 * and otherwise returns the error of the last endpoint.
 */
#include "platform/updater/feed_check.h"

#include <chrono>
#include <new>

#include "kelo/build_config.h"
#include "platform/base/try.h"
#include "platform/http/status.h"

namespace kelo::updater {

namespace {

// A client is built for each endpoint from the shared settings. A failing build is reported
// through client_error, like a transport error.
Result<std::optional<AvailableUpdate>, UpdaterError> check_endpoint(const UpdateChecker& checker,
                                                                    const http::ClientSettings& settings,
                                                                    const std::string& endpoint,
                                                                    const std::stop_token& stop) {
  auto client = http::build_http_client(settings);
  if (!client) return unexpected(client_error(client.error()));
  auto request = http::new_http_request(*client, checker.expand_endpoint(endpoint));
  http::set_http_request_headers(request,
                                 request_headers_with_accept(checker.settings().request_headers, "application/json"));
  request.stop = stop;
  // The response is preset, so if fetch throws bad_alloc, this body error is what the caller sees
  // without the catch block assigning anything.
  kelo::Result<http::HttpResponse, http::HttpError> response =
      unexpected(http::HttpError{http::HttpErrorKind::body, "the feed does not fit in memory"});
  try {
    response = http::fetch(request);
  } catch (const std::bad_alloc&) {
    // Keep the error made above: an oversized feed is a failed check, not a stop.
  }
  if (!response) return unexpected(client_error(response.error()));
  const auto status = response->head.status;
  // 204 is tested before the 2xx check because it is itself a success status but has no release
  // record to parse.
  if (status == 204) return std::optional<AvailableUpdate>();
  if (!http::is_success_status(status)) {
    return unexpected(make_error(UpdaterErrorKind::feed_status,
                                 "Feed request failed with status: " + http::display_status_code(status)));
  }
  return evaluate_release(checker, response->body);
}

}  // namespace

UpdaterError client_error(const http::HttpError& e) {
  // Only the cancelled kind maps to cancelled, and check_for_update relies on that to stop trying
  // further endpoints. The message is the HTTP kind name, a colon, then the client's message.
  const auto kind =
      e.kind == http::HttpErrorKind::cancelled ? UpdaterErrorKind::cancelled : UpdaterErrorKind::http_client;
  return make_error(kind, std::string(http::to_string(e.kind)) + ": " + e.message);
}

std::string update_client_agent() { return "kelo-updater/" + std::string(build_config::version); }

http::HeaderMap request_headers_with_accept(const http::HeaderMap& configured, std::string_view default_accept) {
  http::HeaderMap out = configured;
  if (!http::has_header(out, "Accept")) (void)http::insert_header(out, "Accept", std::string(default_accept));
  return out;
}

Result<http::ClientSettings, UpdaterError> update_client_settings(
    const std::optional<std::chrono::milliseconds>& timeout, bool no_proxy, const std::optional<std::string>& proxy,
    const std::optional<ClientHook>& hook) {
  auto settings = http::new_http_client_settings();
  http::set_http_user_agent(settings, update_client_agent());
  if (timeout) http::set_http_timeout(settings, *timeout);
  if (no_proxy) {
    http::disable_http_proxies(settings);
  } else if (proxy) {
    auto p = http::new_http_proxy(*proxy);
    if (!p) return unexpected(client_error(p.error()));
    http::add_http_proxy(settings, std::move(p).value());
  }
  // The hook runs last, so it can override the agent, time-out and proxy set above.
  if (hook && *hook) (*hook)(settings);
  return settings;
}

Result<std::optional<AvailableUpdate>, UpdaterError> check_for_update(const UpdateChecker& checker,
                                                                      std::stop_token stop) {
  const auto& s = checker.settings();
  const http::ClientSettings settings = KELO_TRY(update_client_settings(s.timeout, s.no_proxy, s.proxy, s.client_hook));
  std::optional<UpdaterError> last;
  for (const auto& endpoint : checker.endpoints()) {
    auto outcome = check_endpoint(checker, settings, endpoint, stop);
    // A cancelled error returns at once rather than moving on to the next endpoint. Other errors
    // are kept, each replacing the previous one.
    if (outcome || outcome.error().kind == UpdaterErrorKind::cancelled) return outcome;
    last = std::move(outcome).error();
  }
  // With no endpoints, last stays empty and the result is a no_endpoints error.
  return unexpected(last.value_or(make_error(UpdaterErrorKind::no_endpoints)));
}

}  // namespace kelo::updater
