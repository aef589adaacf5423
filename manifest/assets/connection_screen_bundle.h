// The embedded files of the connection screen, generated at build time from
// the page folder.
#pragma once

#include "platform/assets/asset_bundle.h"

namespace kelo::manifest {

// The record pointing at the constant tables. Pure; any thread.
[[nodiscard]] assets::AssetBundle connection_screen_bundle() noexcept;

}  // namespace kelo::manifest
