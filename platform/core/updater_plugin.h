// The "updater" plugin: keeps the update client's stored state, made once from
// the manifest's "updater" plugin settings while the application is built.
#pragma once

#include <string_view>

#include "platform/core/shell.h"

namespace kelo::shell {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Registers `updater::UpdateClientState` (no request headers, no target, no
  // comparator). A missing or malformed entry, or one without "pubkey", fails
  // the build of the application.
  ShellResult<void> initialize(const ShellHandle& app) override;
};

}  // namespace kelo::shell
