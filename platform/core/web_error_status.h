// Why a main-frame navigation failed, in the numbering hosted pages and the
// program's logic already know from other webviews.
#pragma once

namespace kelo::shell {

enum class WebErrorStatus : int {
  unknown = 0,
  certificate_is_invalid = 5,
  timeout = 7,
  // The server answered, but with an error of its own (HTTP 5xx).
  server_error_response = 8,
  connection_aborted = 9,
  cannot_connect = 12,
  host_name_not_resolved = 13,
  // Replaced by a newer navigation, stopped, or refused by the navigation hook.
  operation_canceled = 14,
};

// The outcome of one main-frame navigation, as the shell reports it.
struct NavigationOutcome {
  bool success = true;
  WebErrorStatus status = WebErrorStatus::unknown;  // meaningful when !success
};

}  // namespace kelo::shell
