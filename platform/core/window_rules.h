// The rules one shell window follows, built here once for every backend:
// which main-frame load counts and which is refused (MainFrameLoad, with the
// navigation hook), which addresses may leave for the system (HandOutLimit),
// who may open the print dialog (PrintGate: a frame's ask, then the one
// engine request it lets through) and who may start a download
// (judge_download), read
// against the user's own clicks and inputs and the one record of open page
// dialogs. A backend owns one per window, turns its engine's signals into
// the calls below and carries out the answers; it decides nothing itself.
// Loop thread only; no engine types.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/downloads.h"
#include "platform/core/hand_out_limit.h"
#include "platform/core/main_frame_load.h"
#include "platform/core/native_backend.h"
#include "platform/core/page_dialogs.h"
#include "platform/core/print_gate.h"
#include "platform/core/user_clicks.h"
#include "platform/core/user_gesture.h"

namespace kelo::shell {

class WindowRules {
 public:
  using Clock = std::chrono::steady_clock;
  // The time the rules read; a test backend gives its own clock.
  using Now = std::function<Clock::time_point()>;
  // `events` and `dialogs` outlive the rules. `service_host`: the host whose
  // pages the main frame may show (empty: none is kept out).
  WindowRules(std::string label, std::string service_host, BackendEvents& events, PageDialogs& dialogs,
              Now now = &Clock::now);
  WindowRules(const WindowRules&) = delete;
  WindowRules& operator=(const WindowRules&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }

  // --- The main frame's load
  // Fed by the backend with the engine's load events; the hook hears of
  // every address it judges, and stopped or refused ones leave within the
  // hand-out limit.
  [[nodiscard]] MainFrameLoad& load() { return load_; }
  // Tells the shell of the start a step names. True: the backend stops the load.
  [[nodiscard]] bool carry_out(const MainFrameLoad::Step& step);
  // Tells the shell of a load's end.
  void carry_out(const MainFrameLoad::Report& report);
  // Whether the web process stops a main-frame request for `url` before it
  // is sent (an http or https address outside the service).
  [[nodiscard]] bool stopped_in_web_process(std::string_view url) const;

  // --- The user's own input, seen in a document of `origin`
  // A mouse button or key pressed.
  void user_pressed(std::string_view origin);
  // A click; `link` is the address of the link clicked, empty when none.
  void user_clicked(std::string_view origin, std::string_view link);

  // --- Addresses handed out
  // The engine asked whether a navigation to `url` (of any frame) may go,
  // with its gesture flag.
  void navigation_decided(std::string_view url, UserGesture gesture);
  // A page asked for a new window at `url` while the window showed
  // `top_url`; `referrer`: the request's Referer, empty when none. Nothing
  // opens: the shell's hook hears of it when the limit lets it out.
  void new_window_requested(std::string_view url, std::string_view top_url, std::string_view referrer,
                            UserGesture gesture);

  // --- Print
  // A frame's print() asks, through the web process, while the window shows
  // `top_url`. On print, the web process asks the engine for that document.
  [[nodiscard]] PrintAnswer print_asked(const PrintRequester& requester, std::string_view top_url);
  // The web process did not ask the engine after a "print" answer.
  void print_withdrawn();
  // The engine asks to print: open_dialog for the one request a "print"
  // answer let through, one dialog at a time.
  [[nodiscard]] PrintVerdict print_requested();

  // --- Downloads
  // A download asks where to go, before anything is written or asked: allow
  // opens the save dialog (one at a time in the program).
  [[nodiscard]] DownloadVerdict download_requested(const DownloadRequest& request, std::string_view top_url);

 private:
  [[nodiscard]] PrintDialogState print_dialogs() const;

  std::string label_;
  std::string service_host_;
  BackendEvents& events_;
  PageDialogs& dialogs_;
  Now now_;
  HandOutLimit limit_;
  UserClicks clicks_;
  PrintGate prints_;
  MainFrameLoad load_;  // last: it asks the limit
};

}  // namespace kelo::shell
