/*
 * Implements each per-window rule by passing the backend's call to the judge that owns it
 * (hand-out limit, click record, print gate, download judgement), with the time read from `now_`.
 * Only what a judge lets through reaches the shell's events. The load member gets three callbacks
 * at construction: the shell's navigation hook, the service-host check and the hand-out limit for
 * stopped navigations. Each callback captures `this`, so copying the rules is deleted, and the
 * members the callbacks read are constructed before the load member.
 */
#include "platform/core/window_rules.h"

#include <utility>

#include "platform/url/service_page.h"

namespace kelo::shell {

// The callbacks hold `this` and read `label_`, `events_`, `limit_` and `now_`, all declared before
// `load_`, so they are built by the time `load_` is.
WindowRules::WindowRules(std::string label, std::string service_host, BackendEvents& events, PageDialogs& dialogs,
                         Now now)
    : label_(std::move(label)),
      service_host_(std::move(service_host)),
      events_(events),
      dialogs_(dialogs),
      now_(std::move(now)),
      load_([this](std::string_view url) { return events_.navigation_requested(label_, url); },
            [this](std::string_view url) { return stopped_in_web_process(url); },
            // Stopped navigations leave within the same limit as new windows.
            [this](std::string_view url) { return limit_.judge_navigation(url, now_()) == HandOutVerdict::hand_out; }) {
}

bool WindowRules::carry_out(const MainFrameLoad::Step& step) {
  // The start is reported even for a step that also asks to stop, before the flag is handed back.
  if (step.started_url) events_.page_load(label_, *step.started_url, PageLoadPhase::started);
  return step.stop;
}

void WindowRules::carry_out(const MainFrameLoad::Report& report) {
  if (report.finished_url) events_.page_load(label_, *report.finished_url, PageLoadPhase::finished);
  // Completion is reported for every report, after the finish event when there is one.
  events_.navigation_completed(label_, report.outcome);
}

bool WindowRules::stopped_in_web_process(std::string_view url) const {
  // An empty service host keeps nothing out, so no address is stopped.
  return !service_host_.empty() && url::is_outside_service(url, service_host_);
}

void WindowRules::user_pressed(std::string_view origin) { limit_.user_input(origin, now_()); }

void WindowRules::user_clicked(std::string_view origin, std::string_view link) {
  clicks_.clicked(origin, link, now_());
}

void WindowRules::navigation_decided(std::string_view url, UserGesture gesture) {
  limit_.navigation_decided(url, gesture);
}

void WindowRules::new_window_requested(std::string_view url, std::string_view top_url, std::string_view referrer,
                                       UserGesture gesture) {
  // An empty target is dropped before the limit sees it, so it uses up nothing of the limit.
  if (url.empty()) return;
  // The limit judges by the shown page, the referrer and the gesture, not by the target address.
  if (limit_.judge(top_url, referrer, gesture, now_()) == HandOutVerdict::drop) return;
  events_.new_window_requested(label_, url);
}

PrintDialogState WindowRules::print_dialogs() const {
  return dialogs_.is_open(PageDialogKind::print) ? PrintDialogState::open : PrintDialogState::none_open;
}

PrintAnswer WindowRules::print_asked(const PrintRequester& requester, std::string_view top_url) {
  return prints_.asked(requester, top_url, print_dialogs(), clicks_, now_());
}

void WindowRules::print_withdrawn() { prints_.withdrawn(); }

PrintVerdict WindowRules::print_requested() { return prints_.engine_asked(print_dialogs(), now_()); }

DownloadVerdict WindowRules::download_requested(const DownloadRequest& request, std::string_view top_url) {
  // Checked before the download judgement, so a download refused here never reaches
  // judge_download.
  if (dialogs_.is_open(PageDialogKind::save)) return DownloadVerdict::refuse;  // one save dialog at a time
  return judge_download(request, top_url, clicks_, now_());
}

}  // namespace kelo::shell
