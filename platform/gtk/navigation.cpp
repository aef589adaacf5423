#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/core/fatal.h"
#include "platform/core/main_frame_load.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/pending_script_reply.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

// What WebKitGTK 2.50 tells, and when (measured; see docs/navigation.md):
// - "decide-policy" NAVIGATION_ACTION comes before anything of a navigation is
//   sent, for frames and the main frame alike, and says which frame asks only
//   for a redirect (its request carries "Sec-Fetch-Dest": "document" for the
//   main frame). Ignoring it sends nothing.
// - The announcer script posts a click's or a form's address just before its
//   decision; the backend's own loads are known beforehand.
// - Everything else the main frame asks for (script location changes, meta
//   refresh, history) reaches the navigation gate in the web process, which
//   stops a request no decision approved before it is sent.
// - "load-changed" and "load-failed" are the main frame's only.
// The inference from these events is shell::MainFrameLoad's; this file only
// translates.

using shell::PageLoadPhase;

namespace {

shell::FrameHint frame_hint(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!dest) return shell::FrameHint::unknown;
  const std::string_view value(dest);
  if (value == "document") return shell::FrameHint::main_frame;
  if (value == "iframe" || value == "frame") return shell::FrameHint::subframe;
  return shell::FrameHint::unknown;
}

// Back to the page a refused document replaced, as the backend's own navigation.
void go_back_as_own(NativeWindow& w) {
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(w.view));
  if (!back) return;
  if (const gchar* uri = webkit_back_forward_list_item_get_uri(back)) w.load->expect(uri);
  webkit_web_view_go_back(w.view);
}

int main_resource_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

shell::LoadError load_error_of(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return shell::LoadError::cancelled;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
      return shell::LoadError::interrupted;
    }
    if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return shell::LoadError::cannot_show;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return shell::LoadError::connection_refused;
      case G_IO_ERROR_TIMED_OUT:
        return shell::LoadError::timed_out;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return shell::LoadError::connection_closed;
      default:
        return shell::LoadError::other;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return shell::LoadError::host_not_found;
  if (error->domain == G_TLS_ERROR) return shell::LoadError::tls;
  return shell::LoadError::other;
}

}  // namespace

void GtkBackend::load_main_frame(NativeWindow& w, const std::string& uri) {
  w.load->expect(uri);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void GtkBackend::reload(const std::string& label) {
  auto* w = find(label);
  if (!w) return;
  begin_own_load(*w, w->load->failed_url().value_or(""));
  if (const auto& failed = w->load->failed_url()) {
    load_main_frame(*w, *failed);
    return;
  }
  if (const gchar* uri = webkit_web_view_get_uri(w->view)) w->load->expect(uri);
  webkit_web_view_reload(w->view);
}

// Lets one main-frame request for `uri` through the gate. Sent before the
// decision is answered, so it reaches the web process first.
void GtkBackend::approve_main_frame_request(NativeWindow& w, const char* uri) {
  webkit_web_view_send_message_to_page(w.view, webkit_user_message_new("kelo-approve", g_variant_new_string(uri)),
                                       nullptr, nullptr, nullptr);
}

gboolean GtkBackend::decide_navigation(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  w.downloads.navigation_decided(uri, webkit_navigation_action_is_user_gesture(action) != 0);
  using Decision = shell::MainFrameLoad::Decision;
  switch (w.load->decided(uri, frame_hint(request), webkit_navigation_action_is_redirect(action) != 0)) {
    case Decision::refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Decision::allow_main_frame:
      approve_main_frame_request(w, uri);
      return FALSE;
    case Decision::allow_unjudged:
      return FALSE;
  }
  return FALSE;
}

gboolean GtkBackend::decide_response(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    if (!refuse_frame_download(w.downloads, w.view, response_decision)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  if (w.load->response(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // No window of any kind opens; the hook decides where the address goes.
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        if (uri) backend->events_->new_window_requested(w->label, uri);
        return;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        handled = decide_navigation(*w, decision);
        return;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        handled = decide_response(*w, decision);
        return;
    }
  });
  return handled;
}

void GtkBackend::on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto text = GCharsPtr::adopt(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(to_string(text), nullptr, false);
    if (!message.is_object() || !message["url"].is_string()) return;
    const bool form = message.value("form", false);
    w->load->expect(message["url"].get<std::string>(),
                    form ? shell::ExpectedAs::form_action : shell::ExpectedAs::exact);
  });
}

gboolean GtkBackend::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    if (std::string_view(webkit_user_message_get_name(message)) != "kelo-blocked") return;
    handled = TRUE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
    const gchar* uri = nullptr;
    const gchar* referrer = nullptr;
    g_variant_get(parameters, "(&s&s)", &uri, &referrer);
    // The gate stopped a main-frame request no decision approved. When the
    // hook allows it after all, the backend asks for it again as its own,
    // with the referrer the page gave it.
    if (!w->load->blocked(uri)) return;
    GPtr<WebKitURIRequest> request = GPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(uri));
    if (*referrer)
      soup_message_headers_replace(webkit_uri_request_get_http_headers(request.get()), "Referer", referrer);
    webkit_web_view_load_request(w->view, request.get());
  });
  return handled;
}

GtkWidget* GtkBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && *uri) backend->events_->new_window_requested(w->label, uri);
  });
  return nullptr;  // nothing opens
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    const std::string_view view_uri = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        if (auto started = w->load->started()) {
          backend->events_->page_load(w->label, *started, PageLoadPhase::started);
        }
        return;
      case WEBKIT_LOAD_REDIRECTED:
        if (!w->load->redirected(view_uri)) webkit_web_view_stop_loading(view);
        return;
      case WEBKIT_LOAD_COMMITTED:
        if (w->load->committed(view_uri)) go_back_as_own(*w);
        return;
      case WEBKIT_LOAD_FINISHED: {
        // A cancelled load may finish after the load that replaced it began.
        auto report = w->load->finished(view_uri, main_resource_status(view), webkit_web_view_is_loading(view) != 0);
        if (report.finished_url) backend->events_->page_load(w->label, *report.finished_url, PageLoadPhase::finished);
        backend->events_->navigation_completed(w->label, report.outcome);
        return;
      }
    }
  });
}

gboolean GtkBackend::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    // A request the gate stopped fails on the address it was moved to.
    const bool stopped_by_gate = uri && g_str_has_prefix(uri, "kelo-blocked:");
    w->load->failed(uri ? uri : "", stopped_by_gate ? shell::LoadError::cancelled : load_error_of(error));
  });
  return TRUE;  // no WebKit error page
}

// --- Page calls -----------------------------------------------------------

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    GtkBackend* backend = w->backend;
    std::string message;
    if (jsc_value_is_string(value)) {
      // Each UTF-16 unit is at least one byte of UTF-8: a string with too many
      // units is refused before it is copied out of the page.
      GPtr<JSCValue> measure = GPtr<JSCValue>::adopt(
          jsc_context_evaluate(jsc_value_get_context(value), "(function (text) { return text.length; })", -1));
      GPtr<JSCValue> length;
      if (measure && jsc_value_is_function(measure.get())) {
        length = GPtr<JSCValue>::adopt(jsc_value_function_call(measure.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
      }
      if (length && jsc_value_is_number(length.get()) &&
          jsc_value_to_double(length.get()) > static_cast<double>(shell::max_page_message_bytes)) {
        webkit_script_message_reply_return_error_message(reply, std::string(shell::page_message_too_large).c_str());
        return;
      }
      auto text = GCharsPtr::adopt(jsc_value_to_string(value));
      message = to_string(text);
    }
    const gchar* uri = webkit_web_view_get_uri(w->view);
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
    backend->events_->page_message(
        w->label, uri ? uri : "", message,
        [pending](kelo::Result<std::string, std::string> answer) { pending->answer(answer); });
  });
  return TRUE;
}

}  // namespace kelo::gtk
