/*
 * Checks the command access test against a small fixed permission set. Each case builds a caller
 * from a window label, a webview label and an origin, then expects either admission or the exact
 * refusal text. Local permits match labels by glob. Remote permits also need the caller's page to
 * fit the service origin pattern. A matching deny entry overrides an allow, and extra tests cover
 * an empty set and a permit with no patterns.
 */
#include "platform/acl/access_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "manifest/remote_origin/service_origin_pattern.h"

namespace kelo::acl {
namespace {

// Throws rather than returning an error, so a bad pattern in the fixture fails the test at once.
GlobPattern glob(std::string_view text) {
  auto g = compile_glob(text);
  if (!g) throw std::runtime_error("glob");
  return std::move(g).value();
}

// The cases expect a caller to pass when either its window label or its webview label fits one of
// these globs.
CommandPermit local_permit(std::vector<std::string_view> windows, std::vector<std::string_view> webviews = {}) {
  CommandPermit p;
  for (auto w : windows) p.windows.push_back(glob(w));
  for (auto w : webviews) p.webviews.push_back(glob(w));
  return p;
}

// The permit carries the build's service origin pattern, so only remote calls from a fitting page
// can use it; it lists no webview globs.
CommandPermit remote_permit(std::string_view window) {
  auto origin = kelo::manifest::parse_remote_origin_pattern();
  if (!origin) throw std::runtime_error("origin pattern");
  CommandPermit p;
  p.windows.push_back(glob(window));
  p.origin = std::move(origin).value();
  return p;
}

// A small set: a local command open to "main*" windows and the "panel"
// webview but denied to "main-locked", and a remote command for "workspace".
const PermissionSet& fixture() {
  // Built once on first use and shared by every case.
  static const PermissionSet set = [] {
    PermissionSet s;
    std::vector<CommandPermit> title;
    title.push_back(local_permit({"main*"}, {"panel"}));
    insert_command_permits(s.allowed_commands, "core:window.set_title", std::move(title));
    std::vector<CommandPermit> locked;
    locked.push_back(local_permit({"main-locked"}));
    insert_command_permits(s.denied_commands, "core:window.set_title", std::move(locked));
    std::vector<CommandPermit> notify;
    notify.push_back(remote_permit("workspace"));
    insert_command_permits(s.allowed_commands, "notification.notify", std::move(notify));
    return s;
  }();
  return set;
}

// The address given to remote callers; it fits the origin pattern, so the remote permit admits it
// when the window label matches too.
const std::string service_page = "https://" + std::string(kelo::build_config::service_host) + "/dashboard";

enum class From { local, remote, remote_unknown_address };

struct AccessCase {
  const char* name;
  const char* key;
  From from;
  const char* window;
  const char* webview;
  bool admitted;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessCheckTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessCheckTest, AdmitsOnlyFittingPermits) {
  const AccessCase& c = GetParam();
  // Starts as a local call; the two remote kinds replace the origin below.
  CallerContext caller{LocalCall{}, c.window, c.webview};
  if (c.from == From::remote) {
    auto parsed = kelo::url::parse(service_page);
    ASSERT_TRUE(parsed.has_value()) << service_page;
    caller.origin = RemoteCall{std::move(parsed).value()};
  } else if (c.from == From::remote_unknown_address) {
    // A remote call with no parsed page address, which the remote permit must refuse.
    caller.origin = RemoteCall{};
  }
  const auto result = check_access(fixture(), c.key, caller);
  if (c.admitted) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    // Every refusal, whatever its cause, carries this one text naming the key.
    EXPECT_EQ(result.error(), "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

// "main-locked" fits both the allow glob "main*" and the deny entry, and is refused.
// "core:window.set_titl" and the empty key show that lookup needs the whole key, not a prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCheckTest,
    ::testing::Values(
        AccessCase{"local_window_pattern", "core:window.set_title", From::local, "main", "main", true},
        AccessCase{"local_window_wildcard", "core:window.set_title", From::local, "main-2", "main-2", true},
        AccessCase{"local_webview_pattern", "core:window.set_title", From::local, "tools", "panel", true},
        AccessCase{"local_neither_label", "core:window.set_title", From::local, "tools", "tools", false},
        AccessCase{"deny_beats_allow", "core:window.set_title", From::local, "main-locked", "panel", false},
        AccessCase{"remote_call_to_local_permit", "core:window.set_title", From::remote, "main", "main", false},
        AccessCase{"local_call_to_remote_permit", "notification.notify", From::local, "workspace", "workspace", false},
        AccessCase{"remote_matching_page", "notification.notify", From::remote, "workspace", "workspace", true},
        AccessCase{"remote_unparsed_page", "notification.notify", From::remote_unknown_address, "workspace",
                   "workspace", false},
        AccessCase{"remote_other_window", "notification.notify", From::remote, "main", "main", false},
        AccessCase{"unknown_key", "notification.show", From::remote, "workspace", "workspace", false},
        AccessCase{"key_prefix_is_not_key", "core:window.set_titl", From::local, "main", "main", false},
        AccessCase{"empty_key", "", From::local, "main", "main", false}),
    [](const auto& p) { return std::string(p.param.name); });

// With no entries at all, even a call that fits nothing in particular gets the standard refusal
// text.
TEST(AccessCheckTest, EmptySetRefusesEverything) {
  const PermissionSet empty;
  const auto result = check_access(empty, "notification.notify", CallerContext{LocalCall{}, "workspace", "workspace"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command notification.notify not allowed by ACL");
}

// A permit that names no window and no webview pattern admits nothing, not even the empty label.
TEST(AccessCheckTest, PermitWithoutPatternsAdmitsNoLabel) {
  PermissionSet set;
  std::vector<CommandPermit> bare;
  bare.push_back(CommandPermit{});
  insert_command_permits(set.allowed_commands, "core:app.version", std::move(bare));
  EXPECT_FALSE(check_access(set, "core:app.version", CallerContext{LocalCall{}, "", ""}).has_value());
  EXPECT_FALSE(check_access(set, "core:app.version", CallerContext{LocalCall{}, "main", "main"}).has_value());
}

}  // namespace
}  // namespace kelo::acl
