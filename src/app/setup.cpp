/*
 * Sets up the application menu and the connection window, and answers menu and window events.
 * setup_app builds three submenus whose item ids on_menu_event matches, installs the menu, then
 * builds the centred connection window on the local page index.html, with KELO_TRY around each
 * step that can fail. Menu actions open the dashboard or the notification settings through the
 * system, confirm and reload the workspace, start an interactive update check, or show the about
 * box. A close request on any window exits the application, and a web process ending is passed to
 * the connection logic.
 */
#include "src/app/setup.h"

#include "kelo/build_config.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/base/try.h"
#include "platform/core/plugins.h"
#include "platform/semver/semver.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "src/app/updates.h"
#include "src/service_url/service_url.h"

namespace kelo::app {

namespace {

void confirm_refresh(const shell::ShellHandle& handle) {
  auto workspace = shell::find_window(handle, workspace_label);
  // Without a workspace window there is nothing to refresh, so no dialog appears.
  if (!workspace) return;
  auto& dialogs = handle.require_state<shell::DialogService>();
  shell::MessageBox box = dialogs.new_message_box("Save any unfinished work before refreshing Kelo.");
  box.title = "Refresh Kelo?";
  box.buttons = shell::MessageButtons::ok_cancel_custom("Refresh", "Cancel");
  // The OK label is copied before the box is moved into show(), so the callback can recognise a
  // confirming answer.
  const std::string ok_label = box.buttons.ok_label;
  (void)dialogs.show(std::move(box), [window = *workspace, ok_label](shell::MessageAnswer answer) {
    // The workspace is reloaded only when the answer confirms; a cancel leaves it as it is.
    if (shell::answer_confirms(answer, ok_label)) (void)shell::reload_webview(window);
  });
}

void show_about(const shell::ShellHandle& handle) {
  auto& dialogs = handle.require_state<shell::DialogService>();
  shell::MessageBox box = dialogs.new_message_box(about_message());
  box.title = "About Kelo";
  (void)dialogs.show(std::move(box), [](shell::MessageAnswer) {});
}

void open_with_system(const shell::ShellHandle& handle, const std::string& uri) {
  (void)handle.require_state<shell::Opener>().open_with_system(uri);
}

}  // namespace

std::string about_message() {
  // The text combines the package version from the manifest details with the configured service
  // host.
  return "Kelo Desktop " + semver::to_string(manifest::package_details().version) +
         "\nYour little keeper of everything.\n\nConnected to " + std::string(build_config::service_host);
}

shell::ShellResult<void> setup_app(shell::ShellHandle handle) {
  shell::MenuSpec menu;

  auto kelo = shell::begin_submenu(handle, "Kelo");
  shell::add_menu_item(kelo, "browser", "Open Kelo in browser");
  kelo.entries.push_back(shell::predefined_separator(handle));
  kelo.entries.push_back(shell::predefined_quit(handle));
  shell::add_submenu(menu, KELO_TRY(shell::finish_submenu(std::move(kelo))));

  auto view = shell::begin_submenu(handle, "View");
  shell::add_menu_item(view, "refresh", "Refresh Kelo");
  shell::add_submenu(menu, KELO_TRY(shell::finish_submenu(std::move(view))));

  auto help = shell::begin_submenu(handle, "Help");
  shell::add_menu_item(help, "updates", "Check for desktop updates\u2026");
  shell::add_menu_item(help, "notifications", "Windows notification settings");
  shell::add_menu_item(help, "about", "About Kelo");
  shell::add_submenu(menu, KELO_TRY(shell::finish_submenu(std::move(help))));
  KELO_TRY(shell::set_app_menu(handle, std::move(menu)));

  shell::ShellWindowSettings settings;
  settings.label = std::string(connection_label);
  settings.webview_label = std::string(connection_label);
  settings.start_page = shell::StartPage::local("index.html");
  settings.title = "Kelo";
  settings.inner_size = connection_initial_size;
  settings.min_inner_size = minimum_window_size;
  settings.centered = true;
  KELO_TRY(shell::build_shell_window(handle, std::move(settings)));
  return {};
}

void on_menu_event(shell::ShellHandle handle, std::string selection) {
  const std::string_view id = selection;
  // Ids are sorted by length and then compared; the length 7 covers "browser", "refresh" and
  // "updates", and unknown ids are ignored.
  switch (id.size()) {
    case 5:
      if (id == "about") show_about(handle);
      break;
    case 7:
      if (id == "browser") {
        open_with_system(handle, dashboard_url());
      } else if (id == "refresh") {
        confirm_refresh(handle);
      } else if (id == "updates") {
        start_update_check(handle, UpdateCheckMode::interactive);
      }
      break;
    case 13:
      // This is a Windows settings URI, opened through the system opener with its result ignored.
      if (id == "notifications") open_with_system(handle, "ms-settings:notifications");
      break;
    default:
      break;
  }
}

void on_window_event(shell::ShellWindow window, shell::WindowEventKind event) {
  // A close request on any window exits the application with code 0.
  if (event == shell::WindowEventKind::close_requested) shell::exit_application(window.handle(), 0);
  if (event == shell::WindowEventKind::web_process_ended) on_web_process_ended(window);
}

}  // namespace kelo::app
