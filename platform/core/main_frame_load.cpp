#include "platform/core/main_frame_load.h"

#include <utility>

namespace kelo::shell {

namespace {

// The address a request names: a fragment never leaves the page.
std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

std::string_view without_query(std::string_view url) {
  url = without_fragment(url);
  return url.substr(0, url.find('?'));
}

bool same_document(std::string_view a, std::string_view b) { return without_fragment(a) == without_fragment(b); }

}  // namespace

WebErrorStatus MainFrameLoad::status_of(LoadError error) {
  switch (error) {
    case LoadError::cancelled:
    case LoadError::interrupted:
    case LoadError::cannot_show:
      return WebErrorStatus::operation_canceled;
    case LoadError::connection_refused:
      return WebErrorStatus::cannot_connect;
    case LoadError::timed_out:
      return WebErrorStatus::timeout;
    case LoadError::connection_closed:
      return WebErrorStatus::connection_aborted;
    case LoadError::host_not_found:
      return WebErrorStatus::host_name_not_resolved;
    case LoadError::tls:
      return WebErrorStatus::certificate_is_invalid;
    case LoadError::other:
      break;
  }
  return WebErrorStatus::unknown;
}

void MainFrameLoad::expect(std::string_view url, ExpectedAs as) {
  expected_.push_back({std::string(url), as});
  if (expected_.size() > max_expected) expected_.pop_front();
}

bool MainFrameLoad::take_expectation(std::string_view url) {
  for (auto it = expected_.begin(); it != expected_.end(); ++it) {
    const bool match =
        it->as == ExpectedAs::exact ? same_document(it->url, url) : without_query(it->url) == without_query(url);
    if (match) {
      expected_.erase(it);
      return true;
    }
  }
  return false;
}

bool MainFrameLoad::judge(std::string_view url) { return !url.empty() && judge_(url); }

MainFrameLoad::Decision MainFrameLoad::decided(std::string_view url, FrameHint hint, bool redirect) {
  if (hint == FrameHint::subframe) return Decision::allow_unjudged;
  // An announcement is used up by its decision even when the engine also
  // named the frame, so it cannot stand in for a later frame's decision.
  const bool announced = !redirect && take_expectation(url);
  if (hint != FrameHint::main_frame && !announced) return Decision::allow_unjudged;
  if (redirect && refused_) return Decision::refuse;
  if (!judge(url)) {
    if (redirect) refused_ = true;
    return Decision::refuse;
  }
  if (redirect) {
    target_ = std::string(url);
    redirect_judged_ = true;
  } else {
    next_ = std::string(url);
  }
  return Decision::allow_main_frame;
}

std::optional<std::string> MainFrameLoad::started() {
  refused_ = false;
  failure_.reset();
  redirect_judged_ = false;
  expected_.clear();
  target_ = std::exchange(next_, std::nullopt);
  return target_;
}

bool MainFrameLoad::redirected(std::string_view view_url) {
  if (refused_) return false;
  if (std::exchange(redirect_judged_, false)) return true;
  // A redirect no decision named as the main frame's: judged late.
  if (judge(view_url)) {
    target_ = std::string(view_url);
    return true;
  }
  refused_ = true;
  return false;
}

bool MainFrameLoad::response(std::string_view url) {
  if (refused_) return false;
  if (target_ && same_document(*target_, url)) return true;
  // The last gate before anything of the load is shown: a load no decision
  // judged, or judged on another address, is judged here.
  if (judge(url)) {
    target_ = std::string(url);
    return true;
  }
  refused_ = true;
  return false;
}

bool MainFrameLoad::blocked(std::string_view url) {
  // The stopped request fails; the hook decides whether it is asked again.
  refused_ = true;
  // Asked again and stopped again: the approval went astray. Once is
  // enough, or the two would chase each other for ever.
  if (std::exchange(reissued_, std::nullopt) == std::optional<std::string>(without_fragment(url))) return false;
  if (!judge(url)) return false;
  expect(url);
  reissued_ = std::string(without_fragment(url));
  return true;
}

bool MainFrameLoad::committed(std::string_view view_url) {
  if (refused_) return true;
  if (target_) return false;
  // A document that committed without a request of its own (about:blank).
  if (judge(view_url)) {
    target_ = std::string(view_url);
    return false;
  }
  refused_ = true;
  return true;
}

void MainFrameLoad::failed(std::string_view url, LoadError error) {
  if (error == LoadError::cannot_show && !refused_ && !(target_ && same_document(*target_, url))) {
    // An address the engine cannot show that no decision judged: the hook
    // decides where it goes; the page stays.
    (void)judge(url);
    refused_ = true;
  }
  failure_ = refused_ ? WebErrorStatus::operation_canceled : status_of(error);
}

MainFrameLoad::Report MainFrameLoad::finished(std::string_view view_url, int http_status, bool still_loading) {
  Report report;
  report.outcome.superseded = still_loading;
  if (refused_) {
    report.outcome = {false, WebErrorStatus::operation_canceled, still_loading};
  } else if (failure_) {
    report.outcome = {false, *failure_, still_loading};
  } else if (http_status >= 500) {
    // A 4xx answer is the service's own page; a 5xx one means it is not working.
    report.outcome = {false, WebErrorStatus::server_error_response, still_loading};
  }
  if (!refused_ && !view_url.empty()) report.finished_url = std::string(view_url);
  if (report.outcome.success) {
    failed_url_.reset();
    reissued_.reset();
  } else if (report.outcome.status != WebErrorStatus::operation_canceled && target_) {
    failed_url_ = target_;
  }
  refused_ = false;
  failure_.reset();
  target_.reset();
  redirect_judged_ = false;
  return report;
}

}  // namespace kelo::shell
