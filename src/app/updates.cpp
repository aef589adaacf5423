#include "src/app/updates.h"

#include "platform/runtime/async_runtime.h"
#include "src/app/desktop_state.h"

namespace kelo::app {

void start_update_check(shell::ShellHandle handle, UpdateCheckMode mode) {
  auto& state = desktop_state(handle);
  if (state.update_check_running.exchange(true, std::memory_order_seq_cst)) return;
  shell::ensure_async_runtime(handle);
  auto app = handle;
  (void)shell::spawn_task(app, [handle = std::move(handle), mode]() mutable {
    run_update_check(std::move(handle), mode);
  });
}

}  // namespace kelo::app
