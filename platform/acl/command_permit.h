// Resolved permissions: who may call a command.
//
// A `CommandPermit` is a value. Copying one shares its compiled origin pattern
// (reference counted) and copies the pattern texts; permits are built once at
// start and then only read, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/acl/glob_pattern.h"
#include "platform/acl/permission_catalog.h"
#include "platform/url/remote_origin_pattern.h"

namespace kelo::acl {

// Pages of the program's own local origin.
struct LocalOrigin {};

// Either the local origin or remote pages whose address the pattern matches.
using PermissionOrigin = std::variant<LocalOrigin, kelo::url::RemoteOriginPattern>;

struct CommandPermit {
  // Key of an entry of the resolved scope table.
  std::optional<std::uint64_t> scope;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  PermissionOrigin origin;
};

// Command key to the permits that fit it.
using CommandTable = ByteOrderedTable<std::vector<CommandPermit>>;

// Puts `permits` under `key`; gives back the list the key held before.
inline std::optional<std::vector<CommandPermit>> insert_command_permits(CommandTable& table, std::string key,
                                                                        std::vector<CommandPermit> permits) {
  return insert_replacing(table, std::move(key), std::move(permits));
}

// Scope values resolved for one command or namespace.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Everything the shell's access check reads.
struct PermissionSet {
  PermissionCatalog catalog;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  // Scopes referenced by `CommandPermit::scope`.
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  // Scopes that hold for every command of a namespace, by namespace name.
  ByteOrderedTable<ResolvedScope> global_scopes;
};

}  // namespace kelo::acl
