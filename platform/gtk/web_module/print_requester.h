// In the web process: who may print. The engine's request to print names no
// frame, so each frame's print() asks the UI process first
// (message::print_requester, module_messages.h) for the document it was
// made for, with whether it is the main frame and its origin, and only on
// the answer "print" does the engine print, for that same document. A
// print() of a document the frame no longer shows asks nothing, and
// document.execCommand('print') does nothing.
#pragma once

namespace kelo::web_module {

// Once, at start-up: watches every frame of every page of the process.
void tell_print_requesters();

}  // namespace kelo::web_module
