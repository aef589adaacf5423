// Start-up: plugins in their order, the application state, the handlers, the
// manifest built on its own thread, the application and its event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/core/app_manifest.h"
#include "platform/core/native_backend.h"
#include "platform/core/shell.h"

namespace kelo::app {

using BackendFactory = std::function<kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string>()>;

struct ProgramHooks {
  // Replaces the manifest builder (tests make it fail).
  std::function<shell::AppManifest()> build_manifest;
  // Replaces the setup step.
  shell::SetupStep setup;
  // Called with the built application before the loop runs.
  std::function<void(const shell::ShellHandle&)> on_built;
};

// Configures the shell as start-up does (plugins, `DesktopState`, handlers),
// builds the manifest on its own thread and builds the application, without
// running the setup step or the event loop. Start-up failures end the process
// with exit status 101. Call on the thread that will run the event loop.
[[nodiscard]] shell::ShellApp build_program(const BackendFactory& make_backend, const ProgramHooks& hooks = {});

// Runs the program; returns the event loop's exit code. Start-up failures end
// the process with exit status 101.
int run_program(const BackendFactory& make_backend, ProgramHooks hooks = {});

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when
// the thread could not be created (with the system's error text in `error`).
bool run_on_manifest_thread(const std::function<void()>& fn, std::string& error);

}  // namespace kelo::app
