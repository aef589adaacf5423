/*
 * These tests check the built-in permission catalog that build_permission_catalog produces. They
 * cover its totals, the shape of each namespace, byte-ordered iteration that does not depend on
 * insertion order, and replace-on-insert. They also check the naming rule that ties each command
 * to one allow- and one deny- record, the contents of the default groups, and the opener URL
 * scope. Every test reads one shared catalog through catalog(). The lookup helpers throw on a
 * missing namespace, so a test fails with a message instead of dereferencing null.
 */
#include "manifest/permissions/builtin_permission_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kelo::manifest {
namespace {

using kelo::acl::PermissionCatalog;
using kelo::acl::PermissionManifest;
using kelo::acl::PermissionRecord;

const PermissionCatalog& catalog() {
  // A function-local static builds the catalog once, on first use, and every test then reads that
  // same instance.
  static const PermissionCatalog c = build_permission_catalog();
  return c;
}

const PermissionManifest& manifest_of(std::string_view name) {
  const PermissionManifest* m = catalog().find(name);
  // Throwing here makes gtest report the missing namespace by name.
  if (m == nullptr) throw std::runtime_error("no namespace " + std::string(name));
  return *m;
}

// Command names that any record of the manifest allows or denies.
std::set<std::string> commands_of(const PermissionManifest& m) {
  // The set merges duplicates. In dialog, for example, `message` appears in three allowing records
  // but is counted once.
  std::set<std::string> out;
  for (const auto& [id, record] : m.records) {
    out.insert(record.allowed_commands.begin(), record.allowed_commands.end());
    out.insert(record.denied_commands.begin(), record.denied_commands.end());
  }
  return out;
}

std::vector<std::string> default_members(std::string_view ns) {
  const auto& group = manifest_of(ns).default_group;
  // A namespace without a default group yields an empty list, so callers can compare it without a
  // separate check.
  return group ? group->members : std::vector<std::string>{};
}

TEST(PermissionCatalogTest, Totals) {
  std::size_t commands = 0;
  std::size_t records = 0;
  std::size_t allowing = 0;
  std::size_t denying = 0;
  std::size_t members = 0;
  std::size_t scoped_records = 0;
  std::size_t scope_values = 0;
  for (const auto& [name, m] : catalog()) {
    commands += commands_of(m).size();
    records += m.records.size();
    if (m.default_group) members += m.default_group->members.size();
    for (const auto& [id, r] : m.records) {
      if (id.starts_with("allow-")) ++allowing;
      if (id.starts_with("deny-")) ++denying;
      if (r.allowed_scope) {
        ++scoped_records;
        scope_values += r.allowed_scope->size();
      }
    }
  }
  // The totals agree with the per-namespace table below. Commands:
  // 0+16+4+5+22+8+1+12+18+79+3+17+3+4+3 = 195. Records add up to 395 and default members to 131.
  EXPECT_EQ(catalog().size(), 15u);
  EXPECT_EQ(commands, 195u);
  EXPECT_EQ(records, 395u);
  // The 395 records are 195 allow/deny pairs plus five more. Dialog adds allow-ask, deny-ask,
  // allow-confirm and deny-confirm. Opener adds allow-default-urls, which has no deny- partner.
  // That gives 195+2+1 = 198 allowing and 195+2 = 197 denying.
  EXPECT_EQ(allowing, 198u);
  EXPECT_EQ(denying, 197u);
  EXPECT_EQ(members, 131u);
  // The single scoped record is opener's allow-default-urls, whose four URL patterns are checked
  // in OpenerUrlScopeRecord.
  EXPECT_EQ(scoped_records, 1u);
  EXPECT_EQ(scope_values, 4u);
}

struct NamespaceCase {
  const char* name;
  std::size_t commands;
  std::size_t records;
  std::size_t default_members;
};

// Without this, gtest would print a parameter as raw bytes. With it, failures name the namespace.
void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

class NamespaceShapeTest : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(NamespaceShapeTest, HasItsCommandsRecordsAndDefaultGroup) {
  const NamespaceCase& c = GetParam();
  const PermissionManifest& m = manifest_of(c.name);
  EXPECT_EQ(commands_of(m).size(), c.commands);
  EXPECT_EQ(m.records.size(), c.records);
  ASSERT_TRUE(m.default_group.has_value());
  EXPECT_EQ(m.default_group->identifier, "default");
  EXPECT_EQ(m.default_group->description, "");
  EXPECT_EQ(m.default_group->members.size(), c.default_members);
  // Every namespace has only its "default" group and no scope schema, so a new group or schema
  // changes this test.
  EXPECT_TRUE(m.groups.empty());
  EXPECT_FALSE(m.scope_schema.has_value());
}

// In key order; the core areas come as application, events, images, menus,
// paths, resources, tray, webviews, windows.
const NamespaceCase namespace_cases[] = {
    {"core", 0, 0, 9},           {"core:app", 16, 32, 8},
    {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
    {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
    {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
    {"core:webview", 18, 36, 4}, {"core:window", 79, 158, 28},
    {"dialog", 3, 10, 3},        {"notification", 17, 34, 17},
    {"opener", 3, 7, 3},         {"updater", 4, 8, 4},
    {"window-state", 3, 6, 3},
};

INSTANTIATE_TEST_SUITE_P(Namespaces, NamespaceShapeTest, ::testing::ValuesIn(namespace_cases), [](const auto& p) {
  std::string n = p.param.name;
  // Gtest parameter names may hold only letters, digits and underscores. The generator therefore
  // turns "core:app" into "core_app" and "window-state" into "window_state".
  std::replace_if(
      n.begin(), n.end(), [](char ch) { return ch == ':' || ch == '-'; }, '_');
  return n;
});

TEST(PermissionCatalogTest, NamespacesAndRecordsVisitedInByteOrder) {
  std::vector<std::string> names;
  for (const auto& [name, m] : catalog()) names.push_back(name);
  std::vector<std::string> expected;
  for (const auto& c : namespace_cases) expected.emplace_back(c.name);
  EXPECT_EQ(names, expected);
  // Byte order, not locale or case-folded order.
  const auto byte_less = [](const std::string& a, const std::string& b) {
    // Comparing as unsigned char gives plain byte order, so a byte of 0x80 or above sorts after
    // ASCII instead of before it.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  };
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), byte_less));
  for (const auto& [name, m] : catalog()) {
    std::vector<std::string> ids;
    for (const auto& [id, r] : m.records) {
      EXPECT_EQ(id, r.identifier) << name;
      ids.push_back(id);
    }
    // `adjacent_find` with `!byte_less` stops at the first pair that is not strictly rising. It
    // catches a duplicate id as well as one out of order.
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(),
                                   [&](const auto& a, const auto& b) { return !byte_less(a, b); }) == ids.end())
        << name;
  }
}

TEST(PermissionCatalogTest, InsertionOrderDoesNotChangeIteration) {
  PermissionCatalog reversed;
  std::vector<std::string> names;
  for (const auto& [name, m] : catalog()) names.push_back(name);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    PermissionManifest copy;
    const PermissionManifest& original = manifest_of(*it);
    // Both the namespaces and each namespace's records are inserted in reverse. Matching iteration
    // below then shows that the order is a property of the containers, not of how they were
    // filled.
    for (auto r = original.records.rbegin(); r != original.records.rend(); ++r) copy.insert_record(r->second);
    // An empty result from `insert` means the key was new. Any returned old entry would mean a
    // namespace had been inserted twice.
    EXPECT_FALSE(reversed.insert(*it, std::move(copy)).has_value());
  }
  ASSERT_EQ(reversed.size(), catalog().size());
  auto a = reversed.begin();
  for (auto b = catalog().begin(); b != catalog().end(); ++a, ++b) {
    EXPECT_EQ(a->first, b->first);
    std::vector<std::string> ra;
    std::vector<std::string> rb;
    for (const auto& [id, r] : a->second.records) ra.push_back(id);
    for (const auto& [id, r] : b->second.records) rb.push_back(id);
    EXPECT_EQ(ra, rb) << b->first;
  }
}

TEST(PermissionCatalogTest, InsertUnderPresentKeyGivesBackTheOldEntry) {
  PermissionManifest m;
  PermissionRecord first;
  first.identifier = "allow-x";
  first.allowed_commands = {"x"};
  EXPECT_FALSE(m.insert_record(first).has_value());
  PermissionRecord second;
  second.identifier = "allow-x";
  second.allowed_commands = {"y"};
  // Inserting under an id that is already present replaces the record and hands back the one it
  // displaced. The later record wins.
  const auto old = m.insert_record(second);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->allowed_commands, std::vector<std::string>{"x"});
  ASSERT_NE(m.find_record("allow-x"), nullptr);
  EXPECT_EQ(m.find_record("allow-x")->allowed_commands, std::vector<std::string>{"y"});
}

TEST(PermissionCatalogTest, EveryCommandHasOneAllowingAndOneDenyingRecordNamedAfterIt) {
  for (const auto& [name, m] : catalog()) {
    for (const std::string& command : commands_of(m)) {
      std::string dashed = command;
      // Record ids use dashes where command names use underscores. For example, `get_active` has
      // records allow-get-active and deny-get-active.
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      const PermissionRecord* allow = m.find_record("allow-" + dashed);
      const PermissionRecord* deny = m.find_record("deny-" + dashed);
      ASSERT_NE(allow, nullptr) << name << " " << command;
      ASSERT_NE(deny, nullptr) << name << " " << command;
      EXPECT_EQ(allow->allowed_commands, std::vector<std::string>{command}) << name;
      EXPECT_TRUE(allow->denied_commands.empty()) << name;
      EXPECT_EQ(deny->denied_commands, std::vector<std::string>{command}) << name;
      EXPECT_TRUE(deny->allowed_commands.empty()) << name;
      // Only the message dialog is named by further records.
      std::size_t allowing = 0;
      std::size_t denying = 0;
      for (const auto& [id, r] : m.records) {
        allowing += std::count(r.allowed_commands.begin(), r.allowed_commands.end(), command);
        denying += std::count(r.denied_commands.begin(), r.denied_commands.end(), command);
      }
      // For dialog's `message`, the allowing records are allow-message, allow-ask and
      // allow-confirm, and the denying ones mirror them. Every other command is named by exactly
      // its own pair.
      const std::size_t expected = (name == "dialog" && command == "message") ? 3 : 1;
      EXPECT_EQ(allowing, expected) << name << " " << command;
      EXPECT_EQ(denying, expected) << name << " " << command;
    }
  }
}

struct IdentifierCase {
  const char* name;
  const char* ns;
  const char* identifier;
  const char* command;
};

void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << c.name; }

class RecordIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(RecordIdentifierTest, UnderscoresBecomeDashes) {
  const IdentifierCase& c = GetParam();
  const PermissionRecord* r = manifest_of(c.ns).find_record(c.identifier);
  ASSERT_NE(r, nullptr);
  // The prefix chooses which list holds the command. The dialog cases show that an id need not
  // match its command, since allow-ask allows `message`.
  const auto& commands =
      std::string_view(c.identifier).starts_with("allow-") ? r->allowed_commands : r->denied_commands;
  EXPECT_EQ(commands, std::vector<std::string>{c.command});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordIdentifierTest,
    ::testing::Values(
        IdentifierCase{"no_underscore", "notification", "allow-notify", "notify"},
        IdentifierCase{"one_underscore", "notification", "deny-get-active", "get_active"},
        IdentifierCase{"three_underscores", "notification", "allow-is-permission-granted", "is_permission_granted"},
        IdentifierCase{"many_underscores", "core:window", "deny-set-visible-on-all-workspaces",
                       "set_visible_on_all_workspaces"},
        IdentifierCase{"plugin_with_dash", "window-state", "allow-save-window-state", "save_window_state"},
        IdentifierCase{"dialog_ask_allows_message", "dialog", "allow-ask", "message"},
        IdentifierCase{"dialog_confirm_denies_message", "dialog", "deny-confirm", "message"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PermissionCatalogTest, DialogQuestionAndConfirmationAreOutsideItsDefaultGroup) {
  // Dialog's default group leaves out the ask and confirm records, even though they exist.
  EXPECT_EQ(default_members("dialog"), (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST(PermissionCatalogTest, OpenerUrlScopeRecord) {
  const PermissionManifest& m = manifest_of("opener");
  const PermissionRecord* urls = m.find_record("allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->allowed_commands.empty());
  EXPECT_TRUE(urls->denied_commands.empty());
  ASSERT_TRUE(urls->allowed_scope.has_value());
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*urls->allowed_scope, expected);
  EXPECT_FALSE(urls->denied_scope.has_value());
  EXPECT_EQ(m.find_record("deny-default-urls"), nullptr);
  // The scope record is a default member, although it names no command.
  EXPECT_EQ(default_members("opener"),
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_NE(m.find_record("allow-open-path"), nullptr);
}

struct GroupCase {
  const char* name;
  const char* ns;
  std::vector<std::string> members;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class DefaultGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(DefaultGroupTest, ListsItsMembersInOrder) { EXPECT_EQ(default_members(GetParam().ns), GetParam().members); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultGroupTest,
    ::testing::Values(
        GroupCase{"core_whole",
                  "core",
                  {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                   "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                   "core:tray:default"}},
        GroupCase{"application",
                  "core:app",
                  {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                   "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        GroupCase{"webviews",
                  "core:webview",
                  {"allow-list", "allow-position", "allow-size", "allow-internal-toggle-devtools"}},
        GroupCase{"windows",
                  "core:window",
                  {"allow-list",
                   "allow-scale-factor",
                   "allow-inner-position",
                   "allow-outer-position",
                   "allow-inner-size",
                   "allow-outer-size",
                   "allow-is-fullscreen",
                   "allow-is-minimized",
                   "allow-is-maximized",
                   "allow-is-focused",
                   "allow-is-decorated",
                   "allow-is-resizable",
                   "allow-is-maximizable",
                   "allow-is-minimizable",
                   "allow-is-closable",
                   "allow-is-visible",
                   "allow-is-enabled",
                   "allow-title",
                   "allow-current-monitor",
                   "allow-primary-monitor",
                   "allow-monitor-from-point",
                   "allow-available-monitors",
                   "allow-cursor-position",
                   "allow-theme",
                   "allow-is-always-on-top",
                   "allow-activity-name",
                   "allow-scene-identifier",
                   "allow-internal-toggle-maximize"}},
        GroupCase{
            "notification",
            "notification",
            {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
             "allow-register-listener", "allow-remove-listener", "allow-cancel", "allow-get-pending",
             "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
             "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
        GroupCase{
            "updater", "updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
        GroupCase{
            "window_state", "window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PermissionCatalogTest, DefaultGroupMembersAreAllowingRecordsOrCoreAreaGroups) {
  for (const auto& [name, m] : catalog()) {
    ASSERT_TRUE(m.default_group.has_value()) << name;
    for (const std::string& member : m.default_group->members) {
      if (name == "core") {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // The area is the member without ":default", which is 8 characters. For example,
        // "core:window:default" becomes "core:window", and that must itself be a namespace in the
        // catalog.
        const std::string area = member.substr(0, member.size() - std::string_view(":default").size());
        EXPECT_TRUE(area.starts_with("core:")) << member;
        EXPECT_NE(catalog().find(area), nullptr) << member;
        continue;
      }
      const PermissionRecord* r = m.find_record(member);
      ASSERT_NE(r, nullptr) << name << " " << member;
      // In every namespace other than core, each member is an existing allow- record that denies
      // nothing.
      EXPECT_TRUE(member.starts_with("allow-")) << name << " " << member;
      EXPECT_TRUE(r->denied_commands.empty()) << name << " " << member;
    }
  }
}

TEST(PermissionCatalogTest, RecordsCarryNoOptionalDetails) {
  for (const auto& [name, m] : catalog()) {
    for (const auto& [id, r] : m.records) {
      EXPECT_FALSE(r.description.has_value()) << name << " " << id;
      EXPECT_FALSE(r.platforms.has_value()) << name << " " << id;
      EXPECT_FALSE(r.version.has_value()) << name << " " << id;
      EXPECT_FALSE(r.denied_scope.has_value()) << name << " " << id;
    }
  }
}

TEST(PermissionCatalogTest, ProgramCommandsAreNotInTheCatalog) {
  for (const std::string_view command : {"connection_status", "retry_connection", "open_in_browser"}) {
    // Each program command is also checked as a namespace name, as a record id in every namespace,
    // and as a command in every namespace.
    EXPECT_EQ(catalog().find(command), nullptr) << command;
    std::string dashed(command);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    for (const auto& [name, m] : catalog()) {
      EXPECT_EQ(m.find_record("allow-" + dashed), nullptr) << name;
      EXPECT_EQ(m.find_record("deny-" + dashed), nullptr) << name;
      EXPECT_EQ(commands_of(m).count(std::string(command)), 0u) << name;
    }
  }
}

}  // namespace
}  // namespace kelo::manifest
