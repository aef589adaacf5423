// The end-to-end harness's automation channel: JSON requests, one a line, on
// `in_fd`, one JSON answer a line on `out_fd`. {"id", "op": "eval", "label",
// "js"} runs a function body in a window's page and answers its (awaited)
// result; "windows" lists the open windows with their title, visibility,
// focus, geometry and whether they have drawn their last configure; "menu" a
// window's menu bar; "dialogs" the open message boxes; "active" the toplevels
// that have the keyboard; "window" acts on a window as a window manager or the
// user would. Call on the event-loop thread; requests are served by that loop.
#pragma once

namespace kelo::e2e {

void start_automation(int in_fd, int out_fd);

}  // namespace kelo::e2e
