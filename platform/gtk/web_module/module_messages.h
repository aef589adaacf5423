// The messages between the web module (in the web process) and the
// GTK backend, named once for both sides.
#pragma once

namespace kelo::web_module::message {

// Module to UI process, once a page is watched; no parameters.
inline constexpr const char* ready = "kelo-module-ready";
// Module to UI process: the URL (a string) of an allowed main-frame document
// request as it leaves.
inline constexpr const char* loading = "kelo-loading";
// Module to UI process: the URL of a main-frame document request stopped
// before it was sent (for a redirect, where it was sent).
inline constexpr const char* blocked = "kelo-blocked";
// Module to UI process: the URL of a main-frame load of an about: address,
// stopped as it started: the page stays as it was, and the main frame then
// fails a load of the unserved address below.
inline constexpr const char* refused_in_place = "kelo-refused-in-place";
// Module to UI process, as a frame's print() asks to print (once its
// document has loaded), before the engine is asked: "(bs)", whether it is
// the main frame, its document's origin. Answered with a boolean: true, and
// the module asks the engine to print that document (print_gate.h).
inline constexpr const char* print_requester = "kelo-print-requester";
// Module to UI process: the document of the last "print" answer went before
// the answer arrived, and the engine was not asked; no parameters.
inline constexpr const char* print_withdrawn = "kelo-print-withdrawn";

// Where the module moves a request it stopped, and sends a main frame whose
// about: load it stopped: a scheme no one serves, so the load fails at once
// and the page stays (an emptied request would commit a blank page instead).
inline constexpr const char* stopped_uri_prefix = "kelo-blocked:";

}  // namespace kelo::web_module::message
