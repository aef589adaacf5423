// The program's module in WebKit's web processes: it judges the main frame's
// navigations (navigation.h) and asks who may print (print_requester.h).
// Start-up data (from the UI process): the service host, a string. Its
// messages to the UI process are named in module_messages.h.
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/web_module/module_messages.h"
#include "platform/gtk/web_module/navigation.h"
#include "platform/gtk/web_module/print_requester.h"

namespace {

namespace message = kelo::web_module::message;

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  kelo::web_module::watch_navigations(page);
  // The UI process keeps its content filter on the page until it hears this:
  // the filter acts before "send-request" and would leave the module nothing.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(message::ready, nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  auto* value = const_cast<GVariant*>(data);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    kelo::web_module::set_service_host(g_variant_get_string(value, nullptr));
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  kelo::web_module::tell_print_requesters();
  kelo::web_module::watch_presses();
}
