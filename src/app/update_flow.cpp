#include "src/app/desktop_state.h"
#include "src/app/updates.h"

namespace kelo::app {

void run_update_check(shell::ShellHandle handle, UpdateCheckMode /*mode*/) {
  // The check itself joins when the update client lands; until then a check
  // ends at once as "no update".
  desktop_state(handle).update_check_running.store(false);
}

}  // namespace kelo::app
