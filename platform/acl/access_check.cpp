/*
 * Decides whether a page call may run. check_access looks the command key up in the denied and the
 * allowed tables, and a table admits the caller when any permit under that key fits. A permit fits
 * when its origin suits the call, local for local and a matching pattern for a remote page with a
 * known URL, and one of its window or webview globs matches the caller's label. A call is refused
 * when any denied permit fits or no allowed permit does, which includes a key absent from the
 * allowed table.
 */
#include "platform/acl/access_check.h"

#include <algorithm>

namespace kelo::acl {
namespace {

bool origin_fits(const PermissionOrigin& origin, const CallerContext& caller) {
  if (std::holds_alternative<LocalOrigin>(origin)) return std::holds_alternative<LocalCall>(caller.origin);
  const auto* remote = std::get_if<RemoteCall>(&caller.origin);
  // A remote permit never admits a local call, nor a remote call whose page URL is unknown.
  if (remote == nullptr || !remote->page_url) return false;
  // The variant has two alternatives and LocalOrigin was ruled out above, so this std::get cannot
  // throw.
  return std::get<kelo::url::RemoteOriginPattern>(origin).matches(*remote->page_url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [label](const GlobPattern& p) { return p.matches(label); });
}

bool table_fits(const CommandTable& table, std::string_view key, const CallerContext& caller) {
  const auto it = table.find(key);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&caller](const CommandPermit& p) { return permit_fits(p, caller); });
}

}  // namespace

bool permit_fits(const CommandPermit& permit, const CallerContext& caller) {
  if (!origin_fits(permit.origin, caller)) return false;
  // A permit with empty window and webview lists fits no caller. With windows ["workspace"] and no
  // webviews, a caller in window "workspace" fits whatever its webview label.
  return any_matches(permit.windows, caller.window_label) || any_matches(permit.webviews, caller.webview_label);
}

kelo::Result<void, std::string> check_access(const PermissionSet& permissions, std::string_view command_key,
                                             const CallerContext& caller) {
  // A fitting deny wins over any allow.
  if (!table_fits(permissions.denied_commands, command_key, caller) &&
      table_fits(permissions.allowed_commands, command_key, caller)) {
    return {};
  }
  // For example: "Command notification.notify not allowed by ACL".
  std::string refusal("Command ");
  refusal.append(command_key).append(" not allowed by ACL");
  return kelo::unexpected(std::move(refusal));
}

}  // namespace kelo::acl
