// The update check: one GET of the feed, then the offer decision.
//
// Blocking; call it from a worker thread, never from the event-loop thread.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/updater/error.h"
#include "platform/updater/release.h"
#include "platform/updater/settings.h"

namespace kelo::updater {

// The update client's agent text, name "/" version, sent as User-Agent.
[[nodiscard]] std::string update_client_agent();

// The updater error of an HTTP client error: cancelled for a stopped request,
// http_client for every other.
[[nodiscard]] UpdaterError client_error(const http::HttpError& e);

// The HTTP headers of the update client's requests: the configured ones, all
// values in order, plus Accept `default_accept` when none of them is an Accept.
[[nodiscard]] http::HeaderMap request_headers_with_accept(const http::HeaderMap& configured,
                                                          std::string_view default_accept);

// The HTTP client settings for the update client's requests: its agent text,
// the time-out when given, and the proxy choice (no_proxy first, then a proxy),
// then the hook. An unusable proxy is an http_client error.
[[nodiscard]] Result<http::ClientSettings, UpdaterError> update_client_settings(
    const std::optional<std::chrono::milliseconds>& timeout, bool no_proxy, const std::optional<std::string>& proxy,
    const std::optional<ClientHook>& hook);

// Asks the feed whether an update is offered. Each endpoint in turn (this
// program has one): GET with Accept "application/json" unless configured, the
// checker's headers, the agent text, the checker's time-out over the whole
// request. 204: no update. Another 2xx: the body is the release record and the
// offer is decided. Any other status, a transport failure or an unusable record
// is an error (the last endpoint's, when several fail). A stop of `stop` ends
// the check at once with a cancelled error, whatever it waits for.
[[nodiscard]] Result<std::optional<AvailableUpdate>, UpdaterError> check_for_update(const UpdateChecker& checker,
                                                                                    std::stop_token stop = {});

}  // namespace kelo::updater
