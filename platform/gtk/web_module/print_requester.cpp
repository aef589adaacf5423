#include "platform/gtk/web_module/print_requester.h"

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/web_module/module_messages.h"
#include "platform/gtk/web_module/module_world.h"
#include "platform/url/url.h"

namespace kelo::web_module {

namespace {

// Installed in each frame's window before any script of its document runs.
// print() asks the UI process for the document it was installed for, and
// prints nothing itself: the engine prints only on the answer.
// execCommand('print') would ask the engine with no word of who asked, so
// it does nothing; other commands pass, their name read once.
constexpr const char* install_script = R"js((ask) => {
  const define = Object.defineProperty;
  const apply = Reflect.apply;
  if (typeof window.print === 'function') {
    const print = { print() { ask(); } }.print;
    define(window, 'print', { value: print, writable: true, enumerable: true, configurable: true });
  }
  const documents = typeof Document === 'function' ? Document.prototype : null;
  const exec = documents ? documents.execCommand : undefined;
  if (typeof exec !== 'function') return;
  const lower = String.prototype.toLowerCase;
  const execCommand = { execCommand(command, show, value) {
    const name = `${command}`;
    if (apply(lower, name, []) === 'print') return false;
    return apply(exec, this, [name, show, value]);
  } }.execCommand;
  define(documents, 'execCommand', { value: execCommand, writable: true, enumerable: true, configurable: true });
})js";

// In the module's world, where the page can change nothing: asks once the
// document has loaded, since the engine holds a print back until then (and
// many calls before, once); a document that goes before it loads asks
// nothing.
constexpr const char* at_load_script = R"js((ask) => {
  if (document.readyState === 'complete') return ask();
  if (window.keloPrintAtLoad) return;
  window.keloPrintAtLoad = true;
  addEventListener('load', () => { window.keloPrintAtLoad = false; ask(); }, { once: true });
})js";

// Which document a frame shows: counted up as each one gets its window.
GQuark document_count_key() {
  static const GQuark key = g_quark_from_static_string("kelo-print-document");
  return key;
}

unsigned document_count(WebKitFrame* frame) {
  return GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(frame), document_count_key()));
}

// One document of a frame, as a print() of it knows it. Weak: the page's
// scripts may keep the function after the frame or page is gone, or hand it
// to another document.
class Document {
 public:
  Document(WebKitWebPage* page, WebKitFrame* frame, unsigned number) : number_(number) {
    g_weak_ref_init(&page_, page);
    g_weak_ref_init(&frame_, frame);
  }
  ~Document() {
    g_weak_ref_clear(&page_);
    g_weak_ref_clear(&frame_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] Document* copy() {
    Owned<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&page_)));
    Owned<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&frame_)));
    return new Document(page.get(), frame.get(), number_);
  }

  struct Shown {
    Owned<WebKitWebPage> page;
    Owned<WebKitFrame> frame;
  };
  // The page and frame while the frame still shows this document.
  [[nodiscard]] std::optional<Shown> shown() {
    Shown now{Owned<WebKitWebPage>(static_cast<WebKitWebPage*>(g_weak_ref_get(&page_))),
              Owned<WebKitFrame>(static_cast<WebKitFrame*>(g_weak_ref_get(&frame_)))};
    if (!now.page || !now.frame || document_count(now.frame.get()) != number_) return std::nullopt;
    return now;
  }
  [[nodiscard]] Owned<WebKitWebPage> page() {
    return Owned<WebKitWebPage>(static_cast<WebKitWebPage*>(g_weak_ref_get(&page_)));
  }

 private:
  GWeakRef page_;
  GWeakRef frame_;
  unsigned number_;
};

void free_document(gpointer data) { delete static_cast<Document*>(data); }

// A native function of no arguments that runs `callback` with `document`,
// which it owns.
Owned<JSCValue> native_for(JSCContext* context, GCallback callback, Document* document) {
  return Owned<JSCValue>(jsc_value_new_function(context, nullptr, callback, document, &free_document, G_TYPE_NONE, 0));
}

std::string origin_of_document(WebKitFrame* frame) {
  Owned<JSCContext> context = module_context(frame);
  auto origin = context ? evaluate_string(context.get(), "location.origin") : std::nullopt;
  return origin ? *origin : std::string(kelo::url::opaque_origin);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Document> document(static_cast<Document*>(data));
  Owned<WebKitUserMessage> reply(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
  GVariant* answer = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (!answer || !g_variant_is_of_type(answer, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(answer)) return;
  if (auto shown = document->shown()) {
    // The engine's own print(), out of the page's reach, for the document
    // that asked: the request the UI process waits for.
    if (Owned<JSCContext> context = module_context(shown->frame.get())) evaluate(context.get(), "print()");
    return;
  }
  // Its document went: the UI process drops the answer.
  if (Owned<WebKitWebPage> page = document->page()) {
    webkit_web_page_send_message_to_view(page.get(), webkit_user_message_new(message::print_withdrawn, nullptr),
                                         nullptr, nullptr, nullptr);
  }
}

void ask_now(gpointer data) {
  auto* document = static_cast<Document*>(data);
  auto shown = document->shown();
  if (!shown) return;
  const std::string origin = origin_of_document(shown->frame.get());
  GVariant* parameters = g_variant_new("(bs)", webkit_frame_is_main_frame(shown->frame.get()), origin.c_str());
  webkit_web_page_send_message_to_view(shown->page.get(), webkit_user_message_new(message::print_requester, parameters),
                                       nullptr, &on_answer, document->copy());
}

// The page's print(): nothing for a document the frame no longer shows.
void on_print_called(gpointer data) {
  auto* document = static_cast<Document*>(data);
  auto shown = document->shown();
  if (!shown) return;
  Owned<JSCContext> context = module_context(shown->frame.get());
  if (!context) return;
  call_with(context.get(), at_load_script, native_for(context.get(), G_CALLBACK(&ask_now), document->copy()).get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  // A new document, or the same one's window made again: print() functions
  // of the one before ask nothing from now on.
  const unsigned number = document_count(frame) + 1;
  g_object_set_qdata(G_OBJECT(frame), document_count_key(), GUINT_TO_POINTER(number));
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;
  call_with(context.get(), install_script,
            native_for(context.get(), G_CALLBACK(&on_print_called), new Document(page, frame, number)).get());
}

}  // namespace

void tell_print_requesters() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}

}  // namespace kelo::web_module
