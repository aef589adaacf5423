/*
 * Gives a page's alert and confirm dialogs to the caller's ask function in place of the engine's;
 * other dialog types are left to the engine. The ask gets the kind, the message and a callback
 * that records a confirm's choice, closes the dialog and drops the extra reference.
 */
#include "platform/core/fatal.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) noexcept {
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Returning FALSE leaves prompts and other dialogs to the engine.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return;
    const auto kind =
        type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? shell::ScriptDialogKind::confirm : shell::ScriptDialogKind::alert;
    const gchar* message = webkit_script_dialog_get_message(dialog);
    // The page's script waits until the dialog is closed; the loop does not.
    webkit_script_dialog_ref(dialog);
    handled = TRUE;
    (*static_cast<ScriptDialogAsk*>(data))(kind, message ? message : "", [dialog, kind](bool confirmed) {
      if (kind == shell::ScriptDialogKind::confirm) webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  });
  return handled;
}

}  // namespace

SignalConnection answer_script_dialogs(WebKitWebView* view, ScriptDialogAsk ask) {
  // The ask lives on the heap and is deleted by the destroy notify when the handler's closure
  // goes.
  return SignalConnection(
      view, "script-dialog", G_CALLBACK(&on_script_dialog), new ScriptDialogAsk(std::move(ask)),
      +[](gpointer data, GClosure*) { delete static_cast<ScriptDialogAsk*>(data); });
}

}  // namespace kelo::gtk
