/*
 * These tests check the permission set that build_permission_set grants for workspace
 * notifications. The set allows exactly three notification commands, each through one permit. Each
 * permit is bound to the "workspace" window and to the remote origin pattern for the service host.
 * The built-in catalog is carried alongside. Admission cases run check_access with callers that
 * differ by URL, window and command. The sharing tests compare addresses and use counts to show
 * that each permit owns its compiled pattern and strings, while a copy shares the pattern it was
 * copied from.
 */
#include "manifest/permissions/workspace_notifications_grant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kelo/build_config.h"
#include "platform/acl/access_check.h"
#include "platform/acl/command_key.h"

namespace kelo::manifest {
namespace {

using kelo::acl::CallerContext;
using kelo::acl::CommandPermit;
using kelo::acl::PermissionSet;

// The service host comes from the build configuration, so every expected URL below follows
// whatever host the build sets.
const std::string host(kelo::build_config::service_host);

const PermissionSet& permission_set() {
  static const PermissionSet set = [] {
    auto s = build_permission_set();
    // A build failure is rethrown with its command key and description, so any test that touches
    // the set reports why.
    if (!s) throw std::runtime_error(s.error().command_key + ": " + s.error().description);
    return std::move(s).value();
  }();
  return set;
}

const kelo::url::RemoteOriginPattern& remote_pattern(const CommandPermit& p) {
  // `std::get` throws bad_variant_access when the origin is not a remote pattern. Callers
  // therefore first assert holds_alternative where the kind is in question.
  return std::get<kelo::url::RemoteOriginPattern>(p.origin);
}

TEST(WorkspaceNotificationsGrantTest, ThreeKeysInByteOrderOnePermitEach) {
  const PermissionSet& set = permission_set();
  std::vector<std::string> keys;
  for (const auto& [key, permits] : set.allowed_commands) {
    keys.push_back(key);
    ASSERT_EQ(permits.size(), 1u) << key;
    const CommandPermit& p = permits.front();
    EXPECT_FALSE(p.scope.has_value()) << key;
    ASSERT_EQ(p.windows.size(), 1u) << key;
    EXPECT_EQ(p.windows.front().text(), "workspace") << key;
    EXPECT_TRUE(p.webviews.empty()) << key;
    ASSERT_TRUE(std::holds_alternative<kelo::url::RemoteOriginPattern>(p.origin)) << key;
    EXPECT_EQ(remote_pattern(p).text(), "https://" + host + "/*") << key;
    EXPECT_EQ(remote_pattern(p).text().size(), host.size() + 10) << key;
  }
  // The keys come in byte order: "is_…" sorts before "notify", which sorts before "request_…".
  EXPECT_EQ(keys, (std::vector<std::string>{"notification.is_permission_granted", "notification.notify",
                                            "notification.request_permission"}));
  EXPECT_TRUE(set.denied_commands.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_TRUE(set.global_scopes.empty());
  EXPECT_EQ(set.catalog.size(), 15u);
}

TEST(WorkspaceNotificationsGrantTest, GrantedCommandsHaveAllowingRecordsInTheCatalog) {
  const auto* notification = permission_set().catalog.find("notification");
  ASSERT_NE(notification, nullptr);
  ASSERT_TRUE(notification->default_group.has_value());
  const auto& members = notification->default_group->members;
  ASSERT_GE(members.size(), 3u);
  // The grant takes the first three members of the namespace's default group.
  std::vector<std::string> granted;
  // The first three default members of notification are allow-is-permission-granted,
  // allow-request-permission and allow-notify. They map to the three keys above, and sorting puts
  // them in the set's order.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* record = notification->find_record(members[i]);
    ASSERT_NE(record, nullptr) << members[i];
    ASSERT_EQ(record->allowed_commands.size(), 1u);
    granted.push_back(kelo::acl::command_key("notification", record->allowed_commands.front()));
  }
  std::sort(granted.begin(), granted.end());
  std::vector<std::string> keys;
  for (const auto& [key, permits] : permission_set().allowed_commands) keys.push_back(key);
  EXPECT_EQ(granted, keys);
}

TEST(WorkspaceNotificationsGrantTest, PermitsShareNothing) {
  const auto& table = permission_set().allowed_commands;
  std::vector<const CommandPermit*> permits;
  for (const auto& [key, list] : table) permits.push_back(&list.front());
  ASSERT_EQ(permits.size(), 3u);
  for (std::size_t i = 0; i < permits.size(); ++i) {
    for (std::size_t j = i + 1; j < permits.size(); ++j) {
      // Distinct addresses show that each permit compiled its own pattern and holds its own
      // strings, rather than pointing at one shared copy.
      EXPECT_NE(remote_pattern(*permits[i]).pattern().get(), remote_pattern(*permits[j]).pattern().get());
      EXPECT_NE(remote_pattern(*permits[i]).text().data(), remote_pattern(*permits[j]).text().data());
      EXPECT_NE(permits[i]->windows.front().text().data(), permits[j]->windows.front().text().data());
    }
  }
}

TEST(WorkspaceNotificationsGrantTest, CopyOfAPermitSharesItsCompiledPattern) {
  const CommandPermit& original = permission_set().allowed_commands.begin()->second.front();
  const long before = remote_pattern(original).pattern().use_count();
  {
    const CommandPermit copy = original;
    EXPECT_EQ(remote_pattern(copy).pattern().get(), remote_pattern(original).pattern().get());
    // Copying a permit adds one owner of the compiled pattern instead of compiling it again. The
    // count drops back once the copy leaves scope.
    EXPECT_EQ(remote_pattern(copy).pattern().use_count(), before + 1);
    EXPECT_EQ(remote_pattern(copy).text(), remote_pattern(original).text());
  }
  EXPECT_EQ(remote_pattern(original).pattern().use_count(), before);
}

// A call as the shell describes it: from the local origin when `url` is empty,
// else from the remote page at `url`, in the window (and webview) `window`.
struct AdmissionCase {
  const char* name;
  std::string key;
  std::string url;
  const char* window;
  bool admitted;
};

void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }

class WorkspaceAdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(WorkspaceAdmissionTest, OnlyServicePagesInTheWorkspaceWindow) {
  const AdmissionCase& c = GetParam();
  // The caller starts as a local call with `window` as both window and webview label, and a URL
  // replaces it with a remote call.
  CallerContext caller{kelo::acl::LocalCall{}, c.window, c.window};
  if (!c.url.empty()) {
    auto parsed = kelo::url::parse(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    caller.origin = kelo::acl::RemoteCall{std::move(parsed).value()};
  }
  const auto result = kelo::acl::check_access(permission_set(), c.key, caller);
  if (c.admitted) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value()) << c.key;
    // A refused call must fail with this exact message, which names the command key.
    EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
  }
}

const std::string notify = "notification.notify";
const std::string query = "notification.is_permission_granted";
const std::string request = "notification.request_permission";
const std::string https_host = "https://" + host;
const std::string upper_host = [] {
  std::string h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return h;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceAdmissionTest,
    ::testing::Values(
        AdmissionCase{"root_page", notify, https_host + "/", "workspace", true},
        AdmissionCase{"dashboard_query", query, https_host + "/dashboard", "workspace", true},
        AdmissionCase{"dashboard_request", request, https_host + "/dashboard", "workspace", true},
        AdmissionCase{"deep_path_query_fragment", notify, https_host + "/a/b/c?x=1&y=2#top", "workspace", true},
        AdmissionCase{"explicit_port_443", notify, https_host + ":443/dashboard", "workspace", true},
        AdmissionCase{"credentials", notify, "https://user:pass@" + host + "/dashboard", "workspace", true},
        AdmissionCase{"host_in_capitals", notify, "HTTPS://" + upper_host + "/dashboard", "workspace", true},
        AdmissionCase{"port_444", notify, https_host + ":444/dashboard", "workspace", false},
        AdmissionCase{"http_scheme", notify, "http://" + host + "/dashboard", "workspace", false},
        AdmissionCase{"other_host", notify, "https://example.org/dashboard", "workspace", false},
        AdmissionCase{"subdomain", notify, "https://www." + host + "/dashboard", "workspace", false},
        AdmissionCase{"host_as_subdomain_of_other", notify, "https://" + host + ".example.org/dashboard", "workspace",
                      false},
        AdmissionCase{"connection_window", notify, https_host + "/dashboard", "connection", false},
        AdmissionCase{"window_label_prefix", notify, https_host + "/dashboard", "workspace2", false},
        AdmissionCase{"local_page_in_workspace", notify, "", "workspace", false},
        AdmissionCase{"local_page_in_connection", query, "", "connection", false},
        AdmissionCase{"other_notification_command", "notification.get_active", https_host + "/dashboard", "workspace",
                      false},
        AdmissionCase{"core_command", "core:window.set_title", https_host + "/dashboard", "workspace", false},
        AdmissionCase{"opener_command", "opener.open_url", https_host + "/dashboard", "workspace", false},
        AdmissionCase{"program_command", "connection_status", https_host + "/dashboard", "workspace", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelo::manifest
