// The parts of a webview that make it behave as a browser profile: website
// data that lasts, the page's own dialogs, downloads that ask, and drops
// that never navigate. Loop thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/core/native_backend.h"
#include "platform/core/website_data.h"
#include "platform/core/window_rules.h"
#include "platform/gtk/gobject_ptr.h"

namespace kelo::gtk {

// A web context whose cookies (SQLite), local storage and IndexedDB live in
// `folders.data` and whose HTTP disk cache lives in `folders.cache`, both
// private to the user; for the run only when there are no folders or they
// cannot be made private. Returns a full reference.
[[nodiscard]] WebKitWebContext* make_web_context(const std::optional<shell::WebsiteDataFolders>& folders);

// alert() and confirm() of the view's pages wait for `ask`'s answer; prompt()
// and leave-page questions keep the engine's own box, which is drawn inside
// the view and never keeps the window from closing. `ask` lives as long as
// the connection returned.
using ScriptDialogAsk =
    std::function<void(shell::ScriptDialogKind, std::string_view message, std::function<void(bool)> answer)>;
[[nodiscard]] SignalConnection answer_script_dialogs(WebKitWebView* view, ScriptDialogAsk ask);

// Every download of the context is judged by the rules of its view's window
// (no window known: refused), then asks where to go with the save dialog,
// starting in the user's Downloads folder, one dialog at a time; Cancel
// writes nothing and a failed download leaves no file behind and is told in
// a box. A window's close request closes the open dialog and cancels its
// download (page_dialogs.h).
using WindowRulesLookup = std::function<shell::WindowRules*(WebKitWebView*)>;
void ask_where_downloads_go(WebKitWebContext* context, WindowRulesLookup rules_of);

// At the end of the program: cancels every download, leaving no partial
// file, and forgets the lookup. The open save dialog is closed with the
// other page dialogs (close_page_dialogs).
void end_downloads();

// An <input type=file> of the view's pages asks with a file chooser, and an
// <input type=color> with a colour chooser, of the program's own: closing
// the window closes them and gives the page nothing (page_dialogs.h).
void answer_choosers(WebKitWebView* view);

// Files, links and text dropped on the view reach neither the page nor the
// engine, so a drop never navigates it.
void keep_drops_from_view(WebKitWebView* view);

}  // namespace kelo::gtk
