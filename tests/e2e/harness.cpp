// The program as it ships, plus a line-based automation channel on standard
// input and output through which the end-to-end tests read its pages and act
// on its windows. With KELO_HARNESS_TEST_WINDOW set, it also opens a window of
// that label on the connection page, so window-state tests have a window that
// takes part before the workspace window exists.
#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "src/app/program.h"
#include "tests/e2e/automation.h"

int main() {
  kelo::app::ProgramHooks hooks;
  hooks.on_built = [](const kelo::shell::ShellHandle& handle) {
    kelo::e2e::start_automation(0, 1);
    if (const char* label = std::getenv("KELO_HARNESS_TEST_WINDOW"); label && *label) {
      kelo::shell::ShellWindowSettings settings;
      settings.label = label;
      settings.start_page = kelo::shell::StartPage::local("index.html");
      settings.title = std::string("Test ") + label;
      settings.inner_size = kelo::shell::LogicalSize{640, 480};
      if (!kelo::shell::build_shell_window(handle, std::move(settings))) std::_Exit(3);
    }
  };
  return kelo::app::run_program(&kelo::gtk::make_gtk_backend, hooks);
}
