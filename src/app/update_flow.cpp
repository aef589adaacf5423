// The update task: builds a checker, asks the feed, shows the outcome and,
// after "Install update", downloads, verifies and installs the package.
//
// Runs on a worker of the async runtime. The update client's calls block that
// worker, and so do the boxes (shown through the event loop, which keeps
// running). A programming error unwinds the task and leaves
// `update_check_running` set. When the program ends, the task ends with it at
// once: its network waits are stopped, no box opens and nothing is installed.
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/base/try.h"
#include "platform/core/plugins.h"
#include "platform/updater/download.h"
#include "platform/updater/feed_check.h"
#include "platform/updater/install.h"
#include "platform/updater/release.h"
#include "platform/updater/settings.h"
#include "platform/updater/verify.h"
#include "src/app/desktop_state.h"
#include "src/app/updates.h"

namespace kelo::app {

namespace {

using FlowOutcome = kelo::Result<void, updater::UpdaterError>;

// Holds its own handle copy, released with the last reference to the hook.
updater::BeforeExitHook clean_up_hook(const shell::ShellHandle& handle) {
  return updater::BeforeExitHook([app = handle] { shell::clean_up_before_exit(app); });
}

kelo::Result<updater::UpdateChecker, updater::UpdaterError> build_checker(const shell::ShellHandle& handle) {
  const auto& client = handle.require_state<updater::UpdateClientState>();
  const auto& package = handle.manifest().package;
  return updater::build_update_checker(updater::checker_settings_for_check(
      client, package.name, package.version, handle.start_arguments(), clean_up_hook(handle)));
}

void show_up_to_date(const shell::ShellHandle& handle) {
  const auto& dialogs = handle.require_state<shell::DialogService>();
  shell::MessageBox box = dialogs.new_message_box(std::string(up_to_date_message));
  box.title = std::string(up_to_date_title);
  (void)dialogs.show_blocking(std::move(box));
}

// True when the user chose "Install update".
bool offer_update(const shell::ShellHandle& handle, const updater::AvailableUpdate& update) {
  const auto& dialogs = handle.require_state<shell::DialogService>();
  shell::MessageBox box = dialogs.new_message_box(offer_message(update.version));
  box.title = std::string(offer_title);
  box.buttons = shell::MessageButtons::ok_cancel_custom(std::string(install_label), std::string(later_label));
  return shell::answer_confirms(dialogs.show_blocking(std::move(box)), install_label);
}

void show_failure(const shell::ShellHandle& handle) {
  const auto& dialogs = handle.require_state<shell::DialogService>();
  shell::MessageBox box = dialogs.new_message_box(std::string(failure_message));
  box.title = std::string(failure_title);
  box.kind = shell::MessageKind::error;
  (void)dialogs.show_blocking(std::move(box));
}

// Downloads, verifies and installs an accepted update. Returns only on an
// error: a started installer ends the process.
FlowOutcome install_offered(const shell::ShellHandle& handle, const updater::AvailableUpdate& update,
                            const std::stop_token& ending) {
  const auto* limits = handle.find_state<updater::DownloadLimits>();
  const auto downloaded =
      KELO_TRY(updater::download_update(update, limits ? *limits : updater::DownloadLimits{}, ending));
  const auto package = downloaded.package.bytes();
  KELO_TRY(updater::verify_update_signature(update, package));
  // The user ended the program while the package came: it ends without it.
  if (ending.stop_requested()) return kelo::unexpected(updater::make_error(updater::UpdaterErrorKind::cancelled));
  KELO_TRY(updater::install_update(update, package));
  // An installer that hands control back leaves the restart to us.
  shell::restart_application(handle);
}

FlowOutcome update_flow(const shell::ShellHandle& handle, bool silent, bool& interactive,
                        const std::stop_token& ending) {
  std::optional<updater::AvailableUpdate> offered;
  {
    const auto checker = KELO_TRY(build_checker(handle));
    offered = KELO_TRY(updater::check_for_update(checker, ending));
  }  // the checker goes before any box is shown
  if (!offered) {
    if (!silent) show_up_to_date(handle);
    return {};
  }
  if (!offer_update(handle, *offered)) return {};  // nothing records the refusal
  interactive = true;
  return install_offered(handle, *offered, ending);
}

}  // namespace

std::string offer_message(std::string_view version) {
  std::string message = "Kelo Desktop ";
  message += version;
  message += " is ready. Save your work before installing. The desktop app will close during installation.";
  return message;
}

void run_update_check(shell::ShellHandle handle, UpdateCheckMode mode) {
  const bool silent = mode == UpdateCheckMode::silent;
  bool interactive = !silent;
  const std::stop_token ending = shell::ending_token(handle);
  const FlowOutcome outcome = update_flow(handle, silent, interactive, ending);
  // Only interactive checks, and every check after "Install update", report a
  // failure; which step failed is never told. A check the program's end
  // stopped is no failure to tell.
  if (!outcome && interactive && !ending.stop_requested()) show_failure(handle);
  // Cleared only once the last box has closed, so no second check starts meanwhile.
  (void)desktop_state(handle).update_check_running.exchange(false, std::memory_order_seq_cst);
}

}  // namespace kelo::app
