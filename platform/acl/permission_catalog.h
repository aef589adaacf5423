// The permission catalog: every permission that pages could be given, by
// namespace (the core areas of the shell and its plugins).
//
// All tables are ordered by the bytes of their keys (std::less over
// std::string compares as unsigned char), so iteration is in byte order
// whatever the order of insertion. The catalog is built once and then only
// read; reading needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::acl {

// The identifier that every namespace's default group bears.
inline constexpr std::string_view default_group_identifier = "default";

enum class TargetPlatform : std::uint8_t { gnu_linux, macos, windows, android, ios };

struct PermissionRecord {
  std::string identifier;
  // Command names within the record's namespace, lower snake case.
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<TargetPlatform>> platforms;
  std::optional<std::uint64_t> version;  // never 0 when present
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Record identifiers of the same namespace, or, in a namespace that gathers
  // others, "<namespace>:<group identifier>" of another namespace.
  std::vector<std::string> members;
};

template <typename V>
using ByteOrderedTable = std::map<std::string, V, std::less<>>;

// Puts `value` under `key`, giving back what the key held before.
template <typename V>
std::optional<V> insert_replacing(ByteOrderedTable<V>& table, std::string key, V value) {
  auto [it, inserted] = table.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  std::optional<V> old(std::move(it->second));
  it->second = std::move(value);  // NOLINT(bugprone-use-after-move): not moved when not inserted
  return old;
}

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> scope_schema;
  ByteOrderedTable<PermissionRecord> records;
  ByteOrderedTable<PermissionGroup> groups;

  // Puts the record under its identifier; gives back the record it replaced.
  std::optional<PermissionRecord> insert_record(PermissionRecord record);
  [[nodiscard]] const PermissionRecord* find_record(std::string_view identifier) const;
};

class PermissionCatalog {
 public:
  using Table = ByteOrderedTable<PermissionManifest>;

  // Puts the manifest under `name`; gives back the manifest it replaced.
  std::optional<PermissionManifest> insert(std::string name, PermissionManifest manifest);
  [[nodiscard]] const PermissionManifest* find(std::string_view name) const;

  [[nodiscard]] const Table& namespaces() const noexcept { return namespaces_; }
  [[nodiscard]] Table::const_iterator begin() const noexcept { return namespaces_.begin(); }
  [[nodiscard]] Table::const_iterator end() const noexcept { return namespaces_.end(); }
  [[nodiscard]] std::size_t size() const noexcept { return namespaces_.size(); }
  [[nodiscard]] bool empty() const noexcept { return namespaces_.empty(); }

 private:
  Table namespaces_;
};

enum class RecordKind { allow, deny };

// The identifier of the record that allows or denies one command: "allow-" or
// "deny-", then the command name with every "_" written "-".
[[nodiscard]] std::string record_identifier(RecordKind kind, std::string_view command);

}  // namespace kelo::acl
