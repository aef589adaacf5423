// The program's one grant: pages of the service host in the "workspace" window
// may query and request the notification permission and show notifications.
//
// Everything here runs once, on the manifest thread, before the application is
// built.
#pragma once

#include <string>
#include <string_view>

#include "platform/acl/command_permit.h"
#include "platform/base/result.h"

namespace kelo::manifest {

// The grant's identifier, as the configuration refers to it.
inline constexpr std::string_view workspace_notifications_grant = "workspace-notifications";
// The only window whose pages the grant covers.
inline constexpr std::string_view workspace_window_label = "workspace";

// A pattern of the grant that did not compile. The manifest builder treats it
// as fatal.
struct GrantError {
  std::string command_key;
  std::string description;
};

// The grant's three entries of the allowed table, one permit each: remote
// origin "https://<service host>/*", window pattern "workspace", no webview
// patterns, no scope. Every permit has patterns of its own.
[[nodiscard]] kelo::Result<kelo::acl::CommandTable, GrantError> resolve_workspace_notifications_grant();

// The catalog, the grant's allowed table and empty denied and scope tables.
[[nodiscard]] kelo::Result<kelo::acl::PermissionSet, GrantError> build_permission_set();

}  // namespace kelo::manifest
