/*
 * Builds and runs the application. Plugins are registered in a fixed order, followed by
 * DesktopState, the command, menu and window handlers, and the service host. The app manifest is
 * then built on a separate pthread with an 8 MiB stack, joined before the backend and application
 * are built. Any start-up failure prints a diagnostic to stderr and exits with status 101. Hooks
 * can replace the manifest builder and the setup step, and can observe the built application
 * before run_program enters the event loop.
 */
#include "src/app/program.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kelo/build_config.h"
#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/core/fatal.h"
#include "platform/core/notification_plugin.h"
#include "platform/core/plugins.h"
#include "platform/core/updater_plugin.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "src/app/setup.h"

namespace kelo::app {

namespace {

constexpr std::size_t manifest_stack_size = 8 * 1024 * 1024;

[[noreturn]] void stop_start_up(const std::string& diagnostic) {
  std::fprintf(stderr, "%s\n", diagnostic.c_str());
  std::fflush(stderr);
  // _Exit ends the process without running atexit handlers or static destructors.
  std::_Exit(101);
}

struct ManifestJob {
  // The pointer refers to the caller's function, which stays alive because run_on_manifest_thread
  // joins the thread before returning.
  const std::function<void()>* fn;
};

void* manifest_thread_main(void* arg) {
  pthread_setname_np(pthread_self(), "make-manifest");
  (*static_cast<ManifestJob*>(arg)->fn)();
  return nullptr;
}

}  // namespace

bool run_on_manifest_thread(const std::function<void()>& fn, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // If the stack size cannot be set, no thread is created and the error code from that call is
  // reported.
  int rc = pthread_attr_setstacksize(&attr, manifest_stack_size);
  pthread_t thread{};
  ManifestJob job{&fn};
  if (rc == 0) rc = pthread_create(&thread, &attr, &manifest_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // pthread calls return their error code directly, so strerror is given rc rather than errno.
    error = std::strerror(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

shell::ShellApp build_program(const BackendFactory& make_backend, const ProgramHooks& hooks) {
  shell::ShellBuilder builder;

  shell::WindowStateOptions window_state;
  // The connection window is left out of saved window state; the other windows keep their size,
  // position and maximized flag.
  window_state.denylist = {std::string(connection_label)};
  window_state.state_flags = static_cast<std::uint32_t>(shell::StateFlags::size) |
                             static_cast<std::uint32_t>(shell::StateFlags::position) |
                             static_cast<std::uint32_t>(shell::StateFlags::maximized);

  builder.plugin(std::make_unique<shell::SingleInstancePlugin>(&on_second_instance));
  builder.plugin(std::make_unique<shell::DialogPlugin>());
  builder.plugin(std::make_unique<shell::NotificationPlugin>());
  builder.plugin(std::make_unique<shell::OpenerPlugin>());
  builder.plugin(std::make_unique<shell::UpdaterPlugin>());
  builder.plugin(std::make_unique<shell::WindowStatePlugin>(std::move(window_state)));

  builder.state().register_state(std::make_unique<DesktopState>());

  builder.invoke_handler(&dispatch_command);
  // Without a setup hook, setup_app is used.
  builder.setup(hooks.setup ? hooks.setup : shell::SetupStep(&setup_app));
  builder.on_menu_event(&on_menu_event);
  builder.on_window_event(&on_window_event);
  builder.service_host(std::string(build_config::service_host));

  std::optional<shell::AppManifest> manifest;
  bool builder_stopped = false;
  const assets::AssetBundle bundle = manifest::connection_screen_bundle();
  std::string thread_error;
  const bool ran = run_on_manifest_thread(
      [&] {
        try {
          manifest = hooks.build_manifest ? hooks.build_manifest() : manifest::build_app_manifest(bundle);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "fatal: %s\n", e.what());
          // An exception only sets a flag on the manifest thread; the exit happens on this thread
          // after the join.
          builder_stopped = true;
        }
      },
      thread_error);
  if (!ran) stop_start_up("unable to create thread with 8MiB stack: " + thread_error);
  if (builder_stopped || !manifest) stop_start_up("creating the application manifest failed");

  auto backend = make_backend();
  if (!backend) stop_start_up("Kelo Desktop could not start: " + backend.error());
  auto app = shell::build_application(std::move(builder), std::move(*manifest), std::move(backend).value());
  if (!app) stop_start_up("Kelo Desktop could not start: " + app.error().message);
  return std::move(app).value();
}

int run_program(const BackendFactory& make_backend, ProgramHooks hooks) {
  shell::ShellApp app = build_program(make_backend, hooks);
  // on_built sees the application before the event loop starts.
  if (hooks.on_built) hooks.on_built(app.handle());
  return app.run_event_loop();
}

}  // namespace kelo::app
