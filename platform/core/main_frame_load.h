// The main frame's load: its phases and how it ended, inferred from engine
// events. A backend translates its engine's signals into the events below
// and carries out the answers; nothing here knows the engine, so the
// inference is tested with tables of event sequences.
//
// Where main-frame navigations are decided: the web process stops every
// http or https main-frame request that the service test does not allow
// before it is sent (the backend hears of it through `stopped`), stops a load
// of an about: address as it starts (`refused_in_place`; it commits with no
// request or answer to refuse), and lets the others go out as the page made
// them. This class only tells the navigation hook (`judge`) of what happens:
// an allowed navigation when its load starts or is redirected (the hook
// remembers it), a stopped or refused one once (the hook hands it out), and
// the other schemes the main frame starts to load, which only the hook
// decides: at their answer (data:, blob:, file:, the local pages) or as the
// engine fails them as unshowable (mailto:, tel:).
//
// Loop thread only. `judge` is the navigation hook: true lets the main frame
// go there, false refuses (the hook hands the address out itself).
// `stopped_in_web_process` tells whether the web process stops a main-frame
// request for that address before it is sent. `may_hand_out` is the limit on
// addresses given to the system: it is asked before the hook hears of an
// address it refuses, and false keeps the hook from hearing of it at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/web_error_status.h"

namespace kelo::shell {

// Why a load failed, in engine-neutral terms.
enum class LoadError {
  cancelled,    // stopped, or replaced by a newer load
  interrupted,  // the backend ignored its response
  cannot_show,  // an address the engine cannot show (mailto:, tel:, ...)
  stopped,      // the web process stopped its request before it was sent
  filtered,     // the content filter stopped its request (the web process's check was missing)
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
  using StoppedInWebProcess = std::function<bool(std::string_view url)>;
  using MayHandOut = std::function<bool(std::string_view url)>;

  // What to do about a load that starts or moves on.
  struct Step {
    std::optional<std::string> started_url;  // for the page-load hook's started phase
    bool stop = false;                       // the hook refused it: stop the load
  };

  struct Report {
    std::optional<std::string> finished_url;  // for the page-load hook's finished phase
    NavigationOutcome outcome;
  };

  MainFrameLoad(Judge judge, StoppedInWebProcess stopped_in_web_process, MayHandOut may_hand_out)
      : judge_(std::move(judge)),
        stopped_in_web_process_(std::move(stopped_in_web_process)),
        may_hand_out_(std::move(may_hand_out)) {}

  // The backend itself is about to load `url` (its own load or reload): a
  // start that names it is that load's, even where it names the page shown.
  void loading(std::string_view url);
  // The main frame's load started, however it was started (link, script,
  // form, history, reload); `view_url` is what the view names then, empty
  // when it names only the address the web process moved a stopped request
  // to. For a load the page made, that is still the page shown: such a start
  // is reported once an event names the load's own address (its request,
  // a redirect, the view's address, the answer or the commit), never with
  // the page before's.
  [[nodiscard]] Step started(std::string_view view_url);
  // The web process sent the main frame's allowed request for `url` (the
  // load's own address, redirects included): it comes before the answer.
  [[nodiscard]] Step requested(std::string_view url);
  // The main frame's load was redirected to `view_url`.
  [[nodiscard]] Step redirected(std::string_view view_url);
  // The view's address changed to `view_url`. For a load the page made, the
  // engine names the load's own address only once its answer comes, and
  // names the page still shown again when a load fails; other changes (the
  // first address of the backend's own load, a same-document navigation,
  // after the commit) are not a load's.
  [[nodiscard]] Step address_changed(std::string_view view_url);
  // The view already shows a document at `view_url` that no load of this
  // class's brought (a view taken over with a page in it).
  void showing(std::string_view view_url);
  // The web process stopped a main-frame request for `url` before it was
  // sent. The hook hears of it here, once.
  void stopped(std::string_view url);
  // The web process stopped a main-frame load of `url` (an about: address)
  // as it started, before it committed: the page stays as it was, and the
  // load the engine reports next fails on the unserved address. The hook
  // hears of it once.
  void refused_in_place(std::string_view url);
  // The main frame's main resource answered; `stop`: ignore the response.
  [[nodiscard]] Step response(std::string_view url);
  // The main frame committed a document. `stop` is true when it must not be
  // shown: go back to the page it replaced (a refused document that
  // committed without a request, such as about:blank, when the web process
  // did not stop it first). A load whose start was not seen or whose
  // address nothing named before (a page kept in memory) reports its start
  // here.
  [[nodiscard]] Step committed(std::string_view view_url);
  void failed(std::string_view url, LoadError error);
  // The load ended. `http_status` is the main resource's status (0 when
  // none); `still_loading` when a newer load is already under way.
  // A refused load leaves the page it would have replaced: its end is that
  // page's, a success when that page had loaded, so the watchdog its start
  // armed does not bring the connection screen over a working page.
  [[nodiscard]] Report finished(std::string_view view_url, int http_status, bool still_loading);

  // Where a reload should go: the failed address after a failure, since the
  // engine shows no error page and would reload the page before it.
  [[nodiscard]] const std::optional<std::string>& failed_url() const { return failed_url_; }

  [[nodiscard]] static WebErrorStatus status_of(LoadError error);

 private:
  // The hook's answer for `url` in this load, if it was asked.
  [[nodiscard]] std::optional<bool> judged(std::string_view url) const;
  // The hook's answer for `url`, asked at most once per load.
  bool judge_once(std::string_view url);
  // Tells the hook of an address it refuses, if the limit lets it out.
  void refuse(std::string_view url);
  Step step_to(std::string_view url);
  // Whether `url` is the address the view named before this load started.
  bool names_page_shown(std::string_view url) const;

  Judge judge_;
  StoppedInWebProcess stopped_in_web_process_;
  MayHandOut may_hand_out_;
  std::vector<std::pair<std::string, bool>> judged_;  // this load's answers, by address without fragment
  bool seen_start_ = false;                           // this load's start was seen
  bool committed_ = false;                            // this load committed a document
  std::optional<std::string> target_;                 // the allowed address of the current load
  std::optional<std::string> shown_;                  // the address of the document shown now
  std::optional<std::string> named_;                  // what the view named last outside a load
  std::optional<std::string> own_;                    // the address of the backend's own load to come
  bool unnamed_ = false;                              // this load started, its address not yet known
  bool refused_ = false;                              // the current load was refused or stopped
  bool page_loaded_ = false;                          // the page shown now finished loading successfully
  std::optional<WebErrorStatus> failure_;
  std::optional<std::string> failed_url_;
};

}  // namespace kelo::shell
