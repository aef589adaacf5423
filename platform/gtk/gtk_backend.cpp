#include "platform/gtk/gtk_backend.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/fatal.h"
#include "platform/core/shell.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

using shell::LocalResponse;

// --- Single instance ------------------------------------------------------

shell::NativeBackend::InstanceClaim GtkBackend::claim_single_instance(std::string_view app_id,
                                                                      const std::vector<std::string>& args) {
  std::string id(app_id);
  if (!g_application_id_is_valid(id.c_str())) return {};
  application_ = GPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(&GtkBackend::on_command_line), this);
  GErrorPtr error;
  if (!g_application_register(application_.get(), nullptr, error.out())) {
    // No session bus: run as the only instance.
    return {};
  }
  if (!g_application_get_is_remote(application_.get())) return {};
  // Hand this start to the running instance; its handler's status is ours.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>("kelo-desktop"));
  argv.push_back(nullptr);
  int status = g_application_run(application_.get(), static_cast<int>(argv.size() - 1), argv.data());
  return {false, status};
}

gint GtkBackend::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    if (!g_application_command_line_get_is_remote(cmdline)) return;
    int argc = 0;
    auto argv = GPtr<gchar*>::adopt(g_application_command_line_get_arguments(cmdline, &argc));
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    backend->events_->second_instance(std::move(args), cwd ? cwd : "");
  });
  return 0;
}

// --- Local origin ---------------------------------------------------------

namespace {

// The navigation gate runs in WebKit's web processes; they are started
// later and load it from this folder.
void set_navigation_gate_directory(WebKitWebContext* context) {
  std::string found;
  auto exe = GCharsPtr::adopt(g_file_read_link("/proc/self/exe", nullptr));
  if (exe.get()) {
    auto dir = GCharsPtr::adopt(g_path_get_dirname(exe.get()));
    auto installed = GCharsPtr::adopt(g_build_filename(dir.get(), KELO_WEB_EXTENSION_RELATIVE_DIR, nullptr));
    if (g_file_test(installed.get(), G_FILE_TEST_IS_DIR)) found = installed.get();
  }
  if (found.empty()) found = KELO_WEB_EXTENSION_BUILD_DIR;
  webkit_web_context_set_web_extensions_directory(context, found.c_str());
}

}  // namespace

void GtkBackend::use_profile(const shell::ApplicationProfile& profile) {
  profile_ = profile;
  if (g_application_id_is_valid(profile.identifier.c_str())) {
    // The windows' class names the desktop entry, so the dock groups them.
    g_set_prgname(profile.identifier.c_str());
    gdk_set_program_class(profile.identifier.c_str());
  }
}

void GtkBackend::ensure_context() {
  if (context_) return;
  context_ = GPtr<WebKitWebContext>::adopt(make_web_context(profile_.website_data));
  const std::string scheme(shell::local_scheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkBackend::on_uri_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  set_navigation_gate_directory(context_.get());
  ask_where_downloads_go(context_.get(), [this](WebKitWebView* view) -> shell::DownloadGate* {
    NativeWindow* w = find(view);
    return w ? &w->downloads : nullptr;
  });
}

void GtkBackend::on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    LocalResponse response = backend->events_->serve_local(uri ? uri : "");
    auto bytes = GPtr<GBytes>::adopt(g_bytes_new(response.body.data(), response.body.size()));
    auto stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto out = GPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(out.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(out.get(), response.content_type.c_str());
    auto headers = GPtr<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    // With headers of its own, WebKit takes the type from them, not from above.
    soup_message_headers_set_content_type(headers.get(), response.content_type.c_str(), nullptr);
    // Served from memory: the HTTP cache keeps no copy of them.
    soup_message_headers_replace(headers.get(), "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(out.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, out.get());
  });
}

kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> make_gtk_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open a display"));
  return std::unique_ptr<shell::NativeBackend>(std::make_unique<GtkBackend>());
}

}  // namespace kelo::gtk
