/*
 * Inserts into and looks up the catalog's byte-ordered tables, and builds record identifiers from
 * command names. Inserting under a key already present replaces the entry and returns the old
 * value. Lookups return a pointer into the table, or nullptr when the key is absent.
 */
#include "platform/acl/permission_catalog.h"

#include <algorithm>

namespace kelo::acl {

std::optional<PermissionRecord> PermissionManifest::insert_record(PermissionRecord record) {
  // The key is copied first because the identifier lives inside the record that is moved into the
  // table.
  std::string key = record.identifier;
  return insert_replacing(records, std::move(key), std::move(record));
}

const PermissionRecord* PermissionManifest::find_record(std::string_view identifier) const {
  const auto it = records.find(identifier);
  // std::map keeps an element's address across later insertions of other keys.
  return it == records.end() ? nullptr : &it->second;
}

std::optional<PermissionManifest> PermissionCatalog::insert(std::string name, PermissionManifest manifest) {
  return insert_replacing(namespaces_, std::move(name), std::move(manifest));
}

const PermissionManifest* PermissionCatalog::find(std::string_view name) const {
  const auto it = namespaces_.find(name);
  return it == namespaces_.end() ? nullptr : &it->second;
}

std::string record_identifier(RecordKind kind, std::string_view command) {
  std::string id(kind == RecordKind::allow ? "allow-" : "deny-");
  const std::size_t prefix = id.size();
  id.append(command);
  // Only the part after the prefix is rewritten: allow with "set_title" gives "allow-set-title".
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix), id.end(), '_', '-');
  return id;
}

}  // namespace kelo::acl
