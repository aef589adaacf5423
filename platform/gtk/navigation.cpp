#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/pending_script_reply.h"
#include "platform/gtk/web_host.h"
#include "platform/gtk/web_module/module_messages.h"

namespace kelo::gtk {

namespace message = web_module::message;

// What WebKitGTK 2.50 tells, and when (measured; see docs/navigation.md):
// - The web module, in the web process, stops every main-frame http or
//   https request the service test does not allow before it is sent and
//   reports it (message::blocked); allowed ones go out untouched and are
//   reported as they leave (message::loading). It stops a main-frame load of
//   an about: address, which commits an empty document with no request or
//   answer, as it starts, and reports it (message::refused_in_place); that
//   frame then fails a load of the unserved address. The other loads that
//   never reach the network (data:, blob:, file:, the local pages) are
//   refused here at their answer, and mailto: or tel: fail as unshowable:
//   either way the engine's failed load leaves the page as it was.
//   A content filter compiled before the first load stops the same http and
//   https requests ("load-failed", policy error 104) until the web module says it
//   watches the page (message::ready): it acts before the module would.
// - "decide-policy" NAVIGATION_ACTION cannot tell the main frame from a
//   frame: nothing is decided there; only its gesture flag is kept for the
//   limit on what is handed out.
// - "load-changed" and "load-failed" are the main frame's only: every load,
//   however it started, is seen there. At the start of a load the page made,
//   the view still names the page before; "notify::uri" names the load's own
//   address only once its answer comes, and the page still shown again when
//   it fails. The started hook hears such a load's address from its request
//   (message::loading), or else from the first event that names it.
// The inference from these events is shell::MainFrameLoad's, held by the
// window's rules (shell::WindowRules); this file only translates.

using shell::PageLoadPhase;

namespace {

// Back to the page a refused document replaced, when the web module did not stop
// it first (the module missing); the engine keeps that page in memory.
void go_back(NativeWindow& w) {
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(w.view));
  if (!back) return;
  if (const gchar* uri = webkit_back_forward_list_item_get_uri(back)) w.rules.load().loading(uri);
  webkit_web_view_go_back(w.view);
}

// A message's one string parameter; none when it has another type.
std::optional<std::string_view> string_parameter(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string_view(g_variant_get_string(parameters, nullptr));
}

int main_resource_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

// Where the web module moves a request it stopped.
bool is_stopped_uri(const gchar* uri) { return uri && g_str_has_prefix(uri, message::stopped_uri_prefix); }

// WebKit's code for a load its content filter blocked.
constexpr int content_filter_blocked = 104;

shell::LoadError load_error_of(const GError* error) {
  if (!error) return shell::LoadError::other;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return shell::LoadError::cancelled;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
      return shell::LoadError::interrupted;
    }
    if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return shell::LoadError::cannot_show;
    if (error->code == content_filter_blocked) return shell::LoadError::filtered;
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
  w.rules.load().loading(uri);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void GtkBackend::reload_main_frame(NativeWindow& w) {
  const gchar* shown = webkit_web_view_get_uri(w.view);
  if (shown && !is_stopped_uri(shown)) w.rules.load().loading(shown);
  webkit_web_view_reload(w.view);
}

void GtkBackend::reload(const std::string& label) {
  auto* w = find(label);
  if (!w) return;
  const auto& failed = w->rules.load().failed_url();
  begin_own_load(*w, failed.value_or(""));
  if (failed) {
    load_main_frame(*w, std::string(*failed));
    return;
  }
  reload_main_frame(*w);
}

void GtkBackend::note_navigation_gesture(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return;
  w.rules.navigation_decided(
      uri, webkit_navigation_action_is_user_gesture(action) ? shell::UserGesture::present : shell::UserGesture::absent);
}

gboolean GtkBackend::decide_response(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // A frame's response that becomes a download is judged with every other download.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  if (!w.rules.carry_out(w.rules.load().response(uri ? uri : ""))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // No window of any kind opens; the hand-out limit and then the hook
        // decide where the address goes.
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        judge_new_window(*w, action);
        return;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        note_navigation_gesture(*w, decision);
        return;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        handled = decide_response(*w, decision);
        return;
    }
  });
  return handled;
}

void GtkBackend::module_ready(WebKitWebView* view) {
  // The web module watches this page from now on: the content filter, which acts
  // before it and cannot say where a redirect was going, steps aside.
  if (navigation_filter_) {
    webkit_user_content_manager_remove_filter(webkit_web_view_get_user_content_manager(view), navigation_filter_.get());
  }
}

gboolean GtkBackend::on_spare_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    const gchar* name = webkit_user_message_get_name(message);
    if (!name || std::string_view(name) != message::ready) return;
    handled = TRUE;
    backend->module_ready(view);
  });
  return handled;
}

// The one place the module's messages are told apart, by the names in
// module_messages.h.
gboolean GtkBackend::on_module_message(WebKitWebView* view, WebKitUserMessage* message, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    const gchar* name_text = webkit_user_message_get_name(message);
    const std::string_view name = name_text ? name_text : "";
    handled = TRUE;
    if (name == message::ready) {
      w->backend->module_ready(view);
    } else if (name == message::loading) {
      // An allowed request of the main frame's load left: the load's own
      // address, known before the engine names it.
      if (auto url = string_parameter(message)) {
        if (w->rules.carry_out(w->rules.load().requested(*url))) webkit_web_view_stop_loading(view);
      }
    } else if (name == message::refused_in_place) {
      // Stopped before it committed; the load the engine reports next fails
      // on the unserved address.
      if (auto url = string_parameter(message)) w->rules.load().refused_in_place(*url);
    } else if (name == message::blocked) {
      // The web module stopped a main-frame request before it was sent: the hook
      // hears of it once; nothing is asked for again.
      if (auto url = string_parameter(message)) w->rules.load().stopped(*url);
    } else if (name == message::print_requester) {
      print_asked(*w, message);
    } else if (name == message::print_withdrawn) {
      w->rules.print_withdrawn();
    } else {
      handled = FALSE;
    }
  });
  return handled;
}

GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer window) noexcept {
  shell::run_guarded([&] { judge_new_window(*static_cast<NativeWindow*>(window), action); });
  return nullptr;  // nothing opens
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    // The address the web module moved a stopped request to is no page.
    const std::string_view view_uri = is_stopped_uri(uri) ? "" : (uri ? uri : "");
    auto& load = w->rules.load();
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        if (w->rules.carry_out(load.started(view_uri))) webkit_web_view_stop_loading(view);
        own_load_started(*w);
        return;
      }
      case WEBKIT_LOAD_REDIRECTED:
        if (w->rules.carry_out(load.redirected(view_uri))) webkit_web_view_stop_loading(view);
        return;
      case WEBKIT_LOAD_COMMITTED:
        if (w->rules.carry_out(load.committed(view_uri))) go_back(*w);
        return;
      case WEBKIT_LOAD_FINISHED:
        // A cancelled load may finish after the load that replaced it began.
        w->rules.carry_out(load.finished(view_uri, main_resource_status(view), webkit_web_view_is_loading(view) != 0));
        return;
    }
  });
}

void GtkBackend::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    const gchar* uri = webkit_web_view_get_uri(view);
    if (w->rules.carry_out(w->rules.load().address_changed(is_stopped_uri(uri) ? "" : (uri ? uri : "")))) {
      webkit_web_view_stop_loading(view);
    }
  });
}

gboolean GtkBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    // A request the web module stopped fails on the address it was moved to.
    w->rules.load().failed(uri ? uri : "", is_stopped_uri(uri) ? shell::LoadError::stopped : load_error_of(error));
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
