// The program as it ships, plus a line-based automation channel on standard
// input and output through which the end-to-end tests read its pages.
#include <cstdio>
#include <cstdlib>

#include "platform/core/app_core.h"
#include "platform/gtk/gtk_backend.h"
#include "src/app/program.h"

int main() {
  kelo::app::ProgramHooks hooks;
  hooks.on_built = [](const kelo::shell::ShellHandle& handle) {
    kelo::gtk::start_automation(*handle.core().backend, 0, 1);
  };
  const int code = kelo::app::run_program(&kelo::gtk::make_gtk_backend, hooks);
  std::fflush(nullptr);
  std::_Exit(code);
}
