#include "src/app/updates.h"

#include <utility>

#include "platform/runtime/async_runtime.h"
#include "src/app/desktop_state.h"

namespace kelo::app {

void start_update_check(shell::ShellHandle handle, UpdateCheckMode mode) {
  auto& state = desktop_state(handle);
  // The one gate: two requests never both see false.
  if (state.update_check_running.exchange(true, std::memory_order_seq_cst)) return;
  shell::ensure_async_runtime(handle);
  // Nobody awaits the task: its handle is dropped at once. The queued task
  // does not keep the application alive.
  (void)shell::spawn_task(handle, [app = handle.weak(), mode] {
    if (shell::ShellHandle running = app.lock()) run_update_check(std::move(running), mode);
  });
}

}  // namespace kelo::app
