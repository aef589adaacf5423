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
  const shell::ShellHandle app = handle;
  // Nobody awaits the task: its handle is dropped at once.
  (void)shell::spawn_task(app,
                          [handle = std::move(handle), mode]() mutable { run_update_check(std::move(handle), mode); });
}

}  // namespace kelo::app
