/*
 * Holds one WebKit script-message reply and its JS context until the shell answers, and settles
 * the page's promise once. answer() resolves with the JSON value or rejects with the error text,
 * then drops both references. A reply destroyed while still held is rejected with the shell's
 * unanswered-call text, at once on the constructing thread or else through an idle source.
 */
#include "platform/gtk/pending_script_reply.h"

namespace kelo::gtk {

namespace {

// Built once and kept for the program's life, so its c_str() stays valid inside the idle callback.
const std::string& unanswered_text() {
  static const std::string text(shell::unanswered_call_error);
  return text;
}

// G_SOURCE_REMOVE makes this run once; release_reply then drops the reference the source owns.
gboolean reject_on_loop(gpointer data) noexcept {
  auto* reply = static_cast<WebKitScriptMessageReply*>(data);
  webkit_script_message_reply_return_error_message(reply, unanswered_text().c_str());
  return G_SOURCE_REMOVE;
}

void release_reply(gpointer data) noexcept {
  webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
}

}  // namespace

PendingScriptReply::PendingScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(GPtr<WebKitScriptMessageReply>::retain(reply)),
      context_(GPtr<JSCContext>::retain(context)),
      loop_thread_(std::this_thread::get_id()) {}

PendingScriptReply::~PendingScriptReply() {
  if (!reply_) return;
  if (std::this_thread::get_id() == loop_thread_) {
    webkit_script_message_reply_return_error_message(reply_.get(), unanswered_text().c_str());
    return;
  }
  // WebKit is touched on the loop thread only; the source owns the reference.
  g_idle_add_full(G_PRIORITY_DEFAULT, &reject_on_loop, reply_.release(), &release_reply);
}

void PendingScriptReply::answer(const kelo::Result<std::string, std::string>& answer) {
  if (!reply_) return;
  if (answer) {
    auto value = GPtr<JSCValue>::adopt(jsc_value_new_from_json(context_.get(), answer.value().c_str()));
    // Text that is not valid JSON gives no value, so the page gets null rather than no answer:
    // "not json" resolves to null.
    if (!value) value = GPtr<JSCValue>::adopt(jsc_value_new_null(context_.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply_.get(), answer.error().c_str());
  }
  // With reply_ empty, later answers and the destructor do nothing.
  reply_.reset();
  context_.reset();
}

}  // namespace kelo::gtk
