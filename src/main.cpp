#include <cstdio>
#include <cstdlib>

#include "platform/gtk/gtk_backend.h"
#include "src/app/program.h"

int main() {
  const int code = kelo::app::run_program(&kelo::gtk::make_gtk_backend);
  // Watchdog threads may still sleep: end without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
