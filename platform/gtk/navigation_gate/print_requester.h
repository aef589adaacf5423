// In the web process: which frame calls print(). The engine's request to
// print names no frame; each frame's print() first tells the UI process
// gate::print_requester (gate_messages.h) with whether it is the main frame
// and the origin of its document, on the connection the request then takes.
#pragma once

namespace kelo::navigation_gate {

// Once, at start-up: watches every frame of every page of the process.
void tell_print_requesters();

}  // namespace kelo::navigation_gate
