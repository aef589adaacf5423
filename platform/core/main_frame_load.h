// Which navigation is the main frame's, and how its load ended, inferred from
// engine events. A backend translates its engine's signals into the events
// below and carries out the answers; nothing here knows the engine, so the
// inference is tested with tables of event sequences.
//
// The engine asks for a policy on every navigation, frames and main frame
// alike, mostly without saying which frame asks. A decision counts as the main
// frame's only when something says so for certain: the backend's own loads
// and the clicks and form submissions the main frame's script saw (announced
// with `expect` just before their decision), or a frame hint the engine gives
// (a redirect's request names its destination). Any other decision is let
// through unjudged; if it turns out to be the main frame's, the web process's
// gate stops its request before it is sent and reports it with `blocked`.
//
// Loop thread only. `judge` is the navigation hook: true lets the main frame
// go there, false refuses (the hook hands the address out itself).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/web_error_status.h"

namespace kelo::shell {

// What the engine tells of the frame behind a navigation decision.
enum class FrameHint { unknown, main_frame, subframe };

// An announced navigation: the address as the main frame will ask for it, or
// a form's action, whose GET submission carries a query of its own.
enum class ExpectedAs { exact, form_action };

// Why a load failed, in engine-neutral terms.
enum class LoadError {
  cancelled,    // stopped, or replaced by a newer load
  interrupted,  // the backend ignored its response
  cannot_show,  // an address the engine cannot show (mailto:, tel:, ...)
  connection_refused,
  timed_out,
  connection_closed,
  host_not_found,
  tls,
  other,
};

class MainFrameLoad {
 public:
  using Judge = std::function<bool(std::string_view url)>;

  enum class Decision {
    allow_main_frame,  // the main frame's, judged and allowed: the gate may let its request pass
    allow_unjudged,    // a frame's, or not known to be the main frame's
    refuse,            // the main frame's, refused: nothing of it may be sent
  };

  struct Report {
    std::optional<std::string> finished_url;  // for the page-load hook's finished phase
    NavigationOutcome outcome;
  };

  explicit MainFrameLoad(Judge judge) : judge_(std::move(judge)) {}

  // The main frame is about to ask for `url`.
  void expect(std::string_view url, ExpectedAs as = ExpectedAs::exact);
  // A navigation decision; `redirect` for a redirect's follow-up request.
  [[nodiscard]] Decision decided(std::string_view url, FrameHint hint, bool redirect);
  // The main frame's load started. The address to report as started, when
  // the load is a judged one.
  [[nodiscard]] std::optional<std::string> started();
  // The main frame's load was redirected; `view_url` is where it now goes.
  // False: stop the load (a redirect no decision judged, refused now).
  [[nodiscard]] bool redirected(std::string_view view_url);
  // The main frame's main resource answered. False: ignore the response.
  [[nodiscard]] bool response(std::string_view url);
  // The web process's gate stopped a main-frame request no decision judged.
  // True: the hook allows it, so the backend loads `url` again itself.
  [[nodiscard]] bool blocked(std::string_view url);
  // The main frame committed a document. True: go back to the page it
  // replaced (a refused load that committed anyway, such as about:blank).
  [[nodiscard]] bool committed(std::string_view view_url);
  void failed(std::string_view url, LoadError error);
  // The load ended. `http_status` is the main resource's status (0 when
  // none); `still_loading` when a newer load is already under way.
  [[nodiscard]] Report finished(std::string_view view_url, int http_status, bool still_loading);

  // Where a reload should go: the failed address after a failure, since the
  // engine shows no error page and would reload the page before it.
  [[nodiscard]] const std::optional<std::string>& failed_url() const { return failed_url_; }

  [[nodiscard]] static WebErrorStatus status_of(LoadError error);

 private:
  struct Expectation {
    std::string url;
    ExpectedAs as;
  };
  static constexpr std::size_t max_expected = 8;

  bool take_expectation(std::string_view url);
  bool judge(std::string_view url);

  Judge judge_;
  std::deque<Expectation> expected_;
  std::optional<std::string> next_;    // allowed for the main frame, its load not started yet
  std::optional<std::string> target_;  // the judged address of the current load
  bool redirect_judged_ = false;       // the current load's last redirect was decided as the main frame's
  bool refused_ = false;               // the current load was refused
  std::optional<WebErrorStatus> failure_;
  std::optional<std::string> failed_url_;
  std::optional<std::string> reissued_;  // asked for again after the gate stopped it
};

}  // namespace kelo::shell
