/*
 * Builds the shell's permission set from the catalog and the one notification grant. For each of
 * the three granted commands, the loop compiles the service origin pattern and the window glob
 * anew, so each permit owns its own compiled patterns, and puts a single permit under
 * "notification.<command>". The first pattern that fails stops the loop with a GrantError naming
 * that command's key. build_permission_set passes such an error on and leaves the denied and scope
 * tables default-constructed, so they stay empty.
 */
#include "manifest/permissions/workspace_notifications_grant.h"

#include <array>
#include <utility>
#include <vector>

#include "manifest/permissions/builtin_permission_catalog.h"
#include "manifest/remote_origin/service_origin_pattern.h"
#include "platform/acl/command_key.h"
#include "platform/base/try.h"

namespace kelo::manifest {
namespace {

// In the order of their keys: query, notify, request.
constexpr std::array<std::string_view, 3> granted_commands = {"is_permission_granted", "notify", "request_permission"};

}  // namespace

kelo::Result<kelo::acl::CommandTable, GrantError> resolve_workspace_notifications_grant() {
  kelo::acl::CommandTable allowed;
  for (const std::string_view command : granted_commands) {
    // For example, "notify" gives the key "notification.notify".
    std::string key = kelo::acl::command_key("notification", command);
    auto origin = parse_remote_origin_pattern();
    if (!origin)
      return kelo::unexpected(GrantError{std::move(key), kelo::url::describe_remote_origin_error(origin.error())});
    auto window = kelo::acl::compile_glob(workspace_window_label);
    if (!window) return kelo::unexpected(GrantError{std::move(key), std::string(kelo::acl::describe(window.error()))});
    kelo::acl::CommandPermit permit;
    permit.windows.push_back(std::move(window).value());
    permit.origin = std::move(origin).value();
    std::vector<kelo::acl::CommandPermit> permits;
    permits.push_back(std::move(permit));
    // Each of the three commands has a different key, so nothing is replaced here and the returned
    // old list is discarded.
    kelo::acl::insert_command_permits(allowed, std::move(key), std::move(permits));
  }
  return allowed;
}

kelo::Result<kelo::acl::PermissionSet, GrantError> build_permission_set() {
  kelo::acl::PermissionSet set;
  set.catalog = build_permission_catalog();
  // On failure KELO_TRY hands the GrantError back to the caller, and the catalog built above is
  // dropped.
  set.allowed_commands = KELO_TRY(resolve_workspace_notifications_grant());
  return set;
}

}  // namespace kelo::manifest
