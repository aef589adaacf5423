/*
 * Turns the caller description into an ACL caller context, either the local origin or the remote
 * URL plus the window and webview labels, and asks the access check of the manifest's permissions.
 */
#include "platform/core/access.h"

#include "platform/acl/access_check.h"

namespace kelo::shell {

kelo::Result<void, std::string> check_page_call(const AppManifest& manifest, std::string_view command_key,
                                                const CallerInfo& caller) {
  acl::CallerContext context;
  if (caller.local) {
    context.origin = acl::LocalCall{};
  } else {
    context.origin = acl::RemoteCall{caller.url};
  }
  context.window_label = caller.window_label;
  context.webview_label = caller.webview_label;
  // A manifest without permissions refuses every command that reaches here.
  if (!manifest.permissions) return unexpected("Command " + std::string(command_key) + " not allowed by ACL");
  return acl::check_access(*manifest.permissions, command_key, context);
}

}  // namespace kelo::shell
