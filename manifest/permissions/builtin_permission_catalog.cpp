/*
 * Builds in memory the permission catalog for the shell's core areas and its plugins, keyed by
 * area name. For each area it adds an allowing and a denying record per command, plus a default
 * group that lists the allowing records that area grants without an explicit grant. The "core"
 * entry has no records of its own: its default group points at the default groups of the nine
 * core: areas. The helpers fill a PermissionManifest in place; build_permission_catalog calls one
 * builder per area and inserts the results.
 */
#include "manifest/permissions/builtin_permission_catalog.h"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::manifest {
namespace {

using kelo::acl::PermissionCatalog;
using kelo::acl::PermissionGroup;
using kelo::acl::PermissionManifest;
using kelo::acl::PermissionRecord;
using kelo::acl::record_identifier;
using kelo::acl::RecordKind;
using Names = std::initializer_list<std::string_view>;

// One allowing and one denying record per command.
void add_command_records(PermissionManifest& m, std::span<const std::string_view> commands) {
  // Allow records for the whole batch go in before any deny record, so within a batch the records
  // are ordered as all allows, then all denies.
  for (const std::string_view command : commands) {
    PermissionRecord allow;
    // The identifier comes from the kind and the command name; the record then names that same
    // command.
    allow.identifier = record_identifier(RecordKind::allow, command);
    allow.allowed_commands.emplace_back(command);
    m.insert_record(std::move(allow));
  }
  for (const std::string_view command : commands) {
    PermissionRecord deny;
    deny.identifier = record_identifier(RecordKind::deny, command);
    deny.denied_commands.emplace_back(command);
    m.insert_record(std::move(deny));
  }
}

void add_command_records(PermissionManifest& m, Names commands) {
  // Adapts the initializer list to a span. The list's backing array lives until the end of the
  // full expression, which covers the call.
  add_command_records(m, std::span<const std::string_view>(commands.begin(), commands.size()));
}

// A pair named after `name` that allows or denies `command`.
void add_alias_records(PermissionManifest& m, std::string_view name, std::string_view command) {
  // Unlike add_command_records, the identifier is built from `name` but the record covers
  // `command`. For example, ("ask", "message") gives an allowing "ask" record that allows the
  // message command.
  PermissionRecord allow;
  allow.identifier = record_identifier(RecordKind::allow, name);
  allow.allowed_commands.emplace_back(command);
  m.insert_record(std::move(allow));
  PermissionRecord deny;
  deny.identifier = record_identifier(RecordKind::deny, name);
  deny.denied_commands.emplace_back(command);
  m.insert_record(std::move(deny));
}

// The default group made of the allowing records of `names`, in that order.
PermissionGroup default_group_allowing(std::span<const std::string_view> names) {
  // Members are allowing record identifiers only. The names are not checked against the records of
  // the manifest, so a name without a record still becomes a member.
  PermissionGroup group;
  group.identifier = std::string(kelo::acl::default_group_identifier);
  // Order follows `names`, not the order the records were inserted.
  for (const std::string_view name : names) group.members.push_back(record_identifier(RecordKind::allow, name));
  return group;
}

PermissionGroup default_group_allowing(Names names) {
  return default_group_allowing(std::span<const std::string_view>(names.begin(), names.size()));
}

// A core area or plugin whose default group allows every one of its commands.
PermissionManifest all_by_default(Names commands) {
  // The same list feeds both the records and the default group, so every command is granted by
  // default.
  PermissionManifest m;
  add_command_records(m, commands);
  m.default_group = default_group_allowing(commands);
  return m;
}

void add(PermissionCatalog& catalog, std::string_view name, PermissionManifest manifest) {
  // The catalog key is the area name that build_permission_catalog passes in.
  catalog.insert(std::string(name), std::move(manifest));
}

PermissionManifest core_whole() {
  // No records: only a default group.
  PermissionManifest m;
  PermissionGroup group;
  group.identifier = std::string(kelo::acl::default_group_identifier);
  for (const std::string_view area : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                                      "core:image", "core:resources", "core:menu", "core:tray"}) {
    std::string member(area);
    // Each member is the area name, a colon and the default group identifier, for example
    // "core:path:" followed by that identifier. The nine areas are the nine core: entries the
    // catalog adds.
    member.append(":").append(kelo::acl::default_group_identifier);
    group.members.push_back(std::move(member));
  }
  m.default_group = std::move(group);
  return m;
}

PermissionManifest core_app() {
  PermissionManifest m;
  // Sixteen commands get records, but the default group below grants only eight informational and
  // listener ones. Commands such as exit, show, hide and remove_data_store need an explicit grant.
  add_command_records(m, {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
                          "default_window_icon", "show", "hide", "set_theme", "set_dock_visibility", "list_data_stores",
                          "remove_data_store", "register_listener", "remove_listener", "exit"});
  m.default_group = default_group_allowing({"version", "name", "shell_version", "identifier", "bundle_type",
                                            "register_listener", "remove_listener", "supports_multiple_windows"});
  return m;
}

// All four event commands are granted by default.
PermissionManifest core_event() { return all_by_default({"listen", "unlisten", "emit", "emit_to"}); }

// All five image commands are granted by default.
PermissionManifest core_image() { return all_by_default({"new", "from_bytes", "from_path", "rgba", "size"}); }

PermissionManifest core_menu() {
  // All 22 menu commands are granted by default.
  return all_by_default({"create",
                         "append",
                         "prepend",
                         "insert",
                         "remove",
                         "remove_at",
                         "list_items",
                         "get_item",
                         "popup",
                         "create_default",
                         "set_as_app_menu",
                         "set_as_window_menu",
                         "get_text",
                         "set_text",
                         "is_enabled",
                         "set_enabled",
                         "set_accelerator",
                         "set_as_macos_window_menu",
                         "set_as_macos_help_menu",
                         "is_checked",
                         "set_checked",
                         "set_icon"});
}

PermissionManifest core_path() {
  return all_by_default(
      {"resolve_base_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
}

// The only command here is close.
PermissionManifest core_resources() { return all_by_default({"close"}); }

PermissionManifest core_tray() {
  // All twelve tray commands are granted by default.
  return all_by_default({"create", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                         "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_is_template",
                         "set_show_menu_on_left_click"});
}

PermissionManifest core_webview() {
  PermissionManifest m;
  // Eighteen commands get records; the default group grants only list, position, size and
  // internal_toggle_devtools.
  add_command_records(m, {"create", "create_window", "list", "position", "size", "set_position", "set_size",
                          "set_focus", "set_zoom", "set_background_color", "set_auto_resize", "show", "hide", "close",
                          "move_to_window", "print", "clear_browsing_data", "internal_toggle_devtools"});
  m.default_group = default_group_allowing({"list", "position", "size", "internal_toggle_devtools"});
  return m;
}

PermissionManifest core_window() {
  PermissionManifest m;
  // Queries, in the order of the default group.
  static constexpr std::string_view queries[] = {
      "list",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "is_always_on_top",
      "activity_name",
      "scene_identifier",
  };
  // The array goes through the span overload. Each of the three batches inserts its allows and
  // then its denies, so records are grouped batch by batch.
  add_command_records(m, queries);
  // Setters.
  add_command_records(m, {"set_always_on_bottom",
                          "set_always_on_top",
                          "set_background_color",
                          "set_badge_count",
                          "set_badge_label",
                          "set_closable",
                          "set_content_protected",
                          "set_cursor_grab",
                          "set_cursor_icon",
                          "set_cursor_position",
                          "set_cursor_visible",
                          "set_decorations",
                          "set_effects",
                          "set_enabled",
                          "set_focus",
                          "set_focusable",
                          "set_fullscreen",
                          "set_fullscreen_on_monitor",
                          "set_icon",
                          "set_ignore_cursor_events",
                          "set_max_size",
                          "set_maximizable",
                          "set_min_size",
                          "set_minimizable",
                          "set_overlay_icon",
                          "set_position",
                          "set_progress_bar",
                          "set_resizable",
                          "set_shadow",
                          "set_simple_fullscreen",
                          "set_size",
                          "set_size_constraints",
                          "set_skip_taskbar",
                          "set_theme",
                          "set_title",
                          "set_title_bar_style",
                          "set_visible_on_all_workspaces"});
  // Actions.
  add_command_records(m, {"create", "close", "destroy", "show", "hide", "center", "maximize", "unmaximize", "minimize",
                          "unminimize", "toggle_maximize", "request_user_attention", "start_dragging",
                          "start_resize_dragging", "internal_toggle_maximize"});
  // The default group is the 27 queries plus internal_toggle_maximize, 28 members in all. Every
  // setter and every other action needs an explicit grant.
  std::vector<std::string_view> members(std::begin(queries), std::end(queries));
  members.push_back("internal_toggle_maximize");
  m.default_group = default_group_allowing(members);
  return m;
}

PermissionManifest dialog() {
  PermissionManifest m;
  // message, open and save get their own record pairs before the aliases are added.
  add_command_records(m, {"message", "open", "save"});
  // Question and confirmation boxes are message dialogs too.
  add_alias_records(m, "ask", "message");
  add_alias_records(m, "confirm", "message");
  // The default group lists only message, save and open. The ask and confirm records are not
  // members, though message, which they cover, is granted.
  m.default_group = default_group_allowing({"message", "save", "open"});
  return m;
}

PermissionManifest notification() {
  // All 17 notification commands are granted by default.
  return all_by_default({"is_permission_granted", "request_permission", "notify", "register_action_types",
                         "register_listener", "remove_listener", "cancel", "get_pending", "remove_active", "get_active",
                         "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
                         "permission_state"});
}

PermissionManifest opener() {
  PermissionManifest m;
  add_command_records(m, {"open_url", "open_path", "reveal_item_in_dir"});
  // A scope-only record: it allows no commands and has no denying counterpart. It carries the URL
  // patterns below.
  PermissionRecord urls;
  urls.identifier = record_identifier(RecordKind::allow, "default_urls");
  std::vector<nlohmann::json> scope;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    nlohmann::json entry = nlohmann::json::object();
    entry["url"] = url;
    scope.push_back(std::move(entry));
  }
  urls.allowed_scope = std::move(scope);
  m.insert_record(std::move(urls));
  // open_path has records but is not granted by default; default_urls brings the URL scope into
  // the default group.
  m.default_group = default_group_allowing({"open_url", "reveal_item_in_dir", "default_urls"});
  return m;
}

// All four updater commands are granted by default.
PermissionManifest updater() { return all_by_default({"check", "download", "install", "download_and_install"}); }

// All three window-state commands are granted by default.
PermissionManifest window_state() { return all_by_default({"filename", "restore_state", "save_window_state"}); }

}  // namespace

kelo::acl::PermissionCatalog build_permission_catalog() {
  // Fifteen entries: the "core" group entry first, then the nine core: areas, then the five
  // plugins.
  PermissionCatalog catalog;
  add(catalog, "core", core_whole());
  add(catalog, "core:app", core_app());
  add(catalog, "core:event", core_event());
  add(catalog, "core:image", core_image());
  add(catalog, "core:menu", core_menu());
  add(catalog, "core:path", core_path());
  add(catalog, "core:resources", core_resources());
  add(catalog, "core:tray", core_tray());
  add(catalog, "core:webview", core_webview());
  add(catalog, "core:window", core_window());
  add(catalog, "dialog", dialog());
  add(catalog, "notification", notification());
  add(catalog, "opener", opener());
  add(catalog, "updater", updater());
  add(catalog, "window-state", window_state());
  return catalog;
}

}  // namespace kelo::manifest
