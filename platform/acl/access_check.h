// The shell's access check for page calls of plugin and core commands.
//
// Pure: it reads the permission set and the caller's description and changes
// nothing. Any thread may call it; the permission set is read-only after start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/acl/command_permit.h"
#include "platform/base/result.h"
#include "platform/url/url.h"

namespace kelo::acl {

// A call from a page of the shell's own local origin.
struct LocalCall {};

// A call from any other page. `page_url` is the calling top-level page's
// address; nullopt when it is unknown or did not parse, which no remote
// pattern matches.
struct RemoteCall {
  std::optional<kelo::url::Url> page_url;
};

struct CallerContext {
  std::variant<LocalCall, RemoteCall> origin;
  std::string window_label;
  std::string webview_label;
};

// Whether `permit` covers the caller: its origin fits (local for local calls,
// a matching pattern for remote ones) and its window patterns match the
// window label or its webview patterns the webview label.
[[nodiscard]] bool permit_fits(const CommandPermit& permit, const CallerContext& caller);

// Admits the call of `command_key` when an allowed permit under that key fits
// and no denied one does. Otherwise the error is the refusal text
// "Command <key> not allowed by ACL".
[[nodiscard]] kelo::Result<void, std::string> check_access(const PermissionSet& permissions,
                                                           std::string_view command_key, const CallerContext& caller);

}  // namespace kelo::acl
