// In the web process: which frame calls print(). The engine's request to
// print names no frame; each frame's print() first tells the UI process
// message::print_requester (module_messages.h) with whether it is the main frame
// and the origin of its document, on the connection the request then takes.
#pragma once

namespace kelo::web_module {

// Once, at start-up: watches every frame of every page of the process.
void tell_print_requesters();

}  // namespace kelo::web_module
