// The compiled-in permission catalog of the shell's core areas and plugins.
#pragma once

#include "platform/acl/permission_catalog.h"

namespace kelo::manifest {

// Builds the catalog from compiled-in texts. Same result on every call; no
// failure of its own. Called once, on the manifest thread.
[[nodiscard]] kelo::acl::PermissionCatalog build_permission_catalog();

}  // namespace kelo::manifest
