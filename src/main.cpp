/*
 * Runs the program on the GTK backend and returns its exit code.
 */
#include "platform/gtk/gtk_backend.h"
#include "src/app/program.h"

int main() { return kelo::app::run_program(&kelo::gtk::make_gtk_backend); }
