#include "platform/core/main_frame_load.h"

#include <algorithm>

#include "platform/url/url.h"

namespace kelo::shell {

using url::without_fragment;

WebErrorStatus MainFrameLoad::status_of(LoadError error) {
  switch (error) {
    case LoadError::cancelled:
    case LoadError::interrupted:
    case LoadError::cannot_show:
    case LoadError::stopped:
    case LoadError::filtered:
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

std::optional<bool> MainFrameLoad::judged(std::string_view url) const {
  const std::string_view key = without_fragment(url);
  auto it = std::find_if(judged_.begin(), judged_.end(), [&](const auto& entry) { return entry.first == key; });
  return it == judged_.end() ? std::nullopt : std::optional<bool>(it->second);
}

bool MainFrameLoad::judge_once(std::string_view url) {
  if (const auto answer = judged(url)) return *answer;
  const bool allowed = !url.empty() && judge_(url);
  judged_.emplace_back(std::string(without_fragment(url)), allowed);
  return allowed;
}

bool MainFrameLoad::names_page_shown(std::string_view url) const {
  const std::string_view key = without_fragment(url);
  return (named_ && without_fragment(*named_) == key) || (shown_ && without_fragment(*shown_) == key);
}

MainFrameLoad::Step MainFrameLoad::step_to(std::string_view url) {
  if (url.empty()) return {};
  unnamed_ = false;
  // The web process stops this one before it is sent and reports it.
  if (stopped_in_web_process_(url)) return {};
  if (refused_) return {std::nullopt, true};
  // Named again (its request, then the engine's redirect or address): heard once.
  if (target_ && without_fragment(*target_) == without_fragment(url)) return {};
  if (!judge_once(url)) {
    refused_ = true;
    return {std::nullopt, true};
  }
  target_ = std::string(url);
  return {target_, false};
}

void MainFrameLoad::loading(std::string_view url) {
  if (url.empty()) return;
  own_ = std::string(url);
}

MainFrameLoad::Step MainFrameLoad::started(std::string_view view_url) {
  // A new load replaces whatever the last one left.
  judged_.clear();
  target_.reset();
  refused_ = false;
  committed_ = false;
  failure_.reset();
  seen_start_ = true;
  const bool own = own_ && without_fragment(*own_) == without_fragment(view_url);
  own_.reset();
  // The page shown named at the start: the view may still name the page
  // before a load the page made, so its address is left to what comes next.
  unnamed_ = !own && !view_url.empty() && names_page_shown(view_url);
  if (unnamed_) return {};
  return step_to(view_url);
}

MainFrameLoad::Step MainFrameLoad::requested(std::string_view url) {
  if (!seen_start_ || committed_) return {};
  return step_to(url);
}

MainFrameLoad::Step MainFrameLoad::redirected(std::string_view view_url) { return step_to(view_url); }

MainFrameLoad::Step MainFrameLoad::address_changed(std::string_view view_url) {
  if (!seen_start_ || committed_) {
    if (!view_url.empty()) named_ = std::string(view_url);
    return {};
  }
  if (target_ && without_fragment(*target_) == without_fragment(view_url)) return {};
  // The page still shown, named again once the load failed.
  if (names_page_shown(view_url)) return {};
  return step_to(view_url);
}

void MainFrameLoad::showing(std::string_view view_url) {
  if (view_url.empty()) return;
  shown_ = std::string(view_url);
  named_ = shown_;
}

void MainFrameLoad::refuse(std::string_view url) {
  if (!url.empty() && may_hand_out_(url)) (void)judge_(url);
}

void MainFrameLoad::stopped(std::string_view url) {
  // Each report is one request that never left: the hook hands it out. It is
  // remembered, so a failure naming the same address does not ask again.
  refused_ = true;
  if (judged(url).has_value()) return;
  judged_.emplace_back(std::string(without_fragment(url)), false);
  refuse(url);
}

void MainFrameLoad::refused_in_place(std::string_view url) {
  // No load of this class's is touched: the page shown goes on as it was.
  refuse(url);
}

MainFrameLoad::Step MainFrameLoad::response(std::string_view url) {
  const Step ignore{std::nullopt, true};
  if (refused_) return ignore;
  // An address the web process stops gets this far only if its check and
  // the content filter were both missing: it is not shown, and the hook hears
  // of it as of a stopped one.
  if (stopped_in_web_process_(url)) {
    stopped(url);
    return ignore;
  }
  if (url.empty()) {
    refused_ = true;
    return ignore;
  }
  // The answer names the address for certain; the started hook hears it here
  // only if nothing named it before.
  const bool unnamed = unnamed_;
  Step step = step_to(url);
  if (!unnamed) step.started_url.reset();
  return step;
}

MainFrameLoad::Step MainFrameLoad::committed(std::string_view view_url) {
  page_loaded_ = false;
  committed_ = true;
  if (refused_) return {std::nullopt, true};
  if (target_ && without_fragment(*target_) == without_fragment(view_url)) {
    shown_ = target_;
    named_ = std::string(view_url);
    return {};
  }
  // A document that committed with no start seen (a page kept in memory),
  // with its start's address never named (history from the page cache),
  // without a request of its own (about:blank), or on another address than
  // its start named.
  const bool unreported = !seen_start_ || unnamed_;
  seen_start_ = true;
  unnamed_ = false;
  // An address the web process stops can commit only if its check and the
  // content filter were both missing: it is not shown either.
  if (view_url.empty() || stopped_in_web_process_(view_url) || !judge_once(view_url)) {
    refused_ = true;
    return {std::nullopt, true};
  }
  target_ = std::string(view_url);
  shown_ = target_;
  named_ = target_;
  return {unreported ? target_ : std::nullopt, false};
}

void MainFrameLoad::failed(std::string_view url, LoadError error) {
  switch (error) {
    case LoadError::stopped:
      // The web process's report names the address.
      refused_ = true;
      break;
    case LoadError::filtered:
      // Without the web process's report, the hook hears of it here.
      if (stopped_in_web_process_(url)) stopped(url);
      refused_ = true;
      break;
    case LoadError::cannot_show: {
      // An address the engine cannot show (mailto:, tel:): the hook decides
      // where it goes, within the limit; the page stays.
      if (judged(url).has_value() || url.empty() || may_hand_out_(url)) {
        if (!judge_once(url)) refused_ = true;
      } else {
        refused_ = true;
      }
      break;
    }
    default:
      // The failure names the address for certain, which a reload tries again.
      if (!url.empty() && !refused_) target_ = std::string(url);
      break;
  }
  failure_ = refused_ ? WebErrorStatus::operation_canceled : status_of(error);
}

MainFrameLoad::Report MainFrameLoad::finished(std::string_view view_url, int http_status, bool still_loading) {
  Report report;
  if (refused_) {
    // The page before stays; a superseded load is the newer one's business.
    const bool page_stands = page_loaded_ && !committed_ && !still_loading;
    report.outcome = {page_stands, page_stands ? WebErrorStatus::unknown : WebErrorStatus::operation_canceled};
  } else if (failure_) {
    report.outcome = {false, *failure_};
  } else if (http_status >= 500) {
    // A 4xx answer is the service's own page; a 5xx one means it is not working.
    report.outcome = {false, WebErrorStatus::server_error_response};
  }
  if (!refused_ && !view_url.empty()) report.finished_url = std::string(view_url);
  // A load that never committed left the page as it was, unless it failed:
  // then the window falls back, and a refused load after it is no success.
  if (!report.outcome.success && report.outcome.status != WebErrorStatus::operation_canceled) {
    page_loaded_ = false;
  } else if (committed_ && !refused_) {
    page_loaded_ = report.outcome.success;
  }
  if (report.outcome.success) {
    failed_url_.reset();
  } else if (report.outcome.status != WebErrorStatus::operation_canceled && target_) {
    failed_url_ = target_;
  }
  refused_ = false;
  failure_.reset();
  target_.reset();
  seen_start_ = false;
  unnamed_ = false;
  committed_ = false;
  judged_.clear();
  return report;
}

}  // namespace kelo::shell
