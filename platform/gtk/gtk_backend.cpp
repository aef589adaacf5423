#include "platform/gtk/gtk_backend.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/fatal.h"
#include "platform/core/navigation_filter.h"
#include "platform/core/shell.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

using shell::LocalResponse;

// --- Single instance ------------------------------------------------------

namespace {

// Platform data keys of a start handed to the running instance, as
// GtkApplication names them.
constexpr const char* startup_id_key = "desktop-startup-id";
constexpr const char* activation_token_key = "activation-token";
constexpr const char* launch_tokens_key = "kelo-launch-tokens";

// A GApplication that hands the launcher's tokens on with a start it
// forwards; a plain one forwards only the working folder.
GApplicationClass* application_parent_class = nullptr;

void add_token(GVariantBuilder* builder, const char* key, const std::string& token) {
  if (shell::usable_launch_token(token) && g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) {
    g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(token.c_str()));
  }
}

void add_platform_data(GApplication* app, GVariantBuilder* builder) noexcept {
  application_parent_class->add_platform_data(app, builder);
  const auto* tokens = static_cast<const shell::LaunchTokens*>(g_object_get_data(G_OBJECT(app), launch_tokens_key));
  if (!tokens) return;
  add_token(builder, startup_id_key, tokens->startup_id);
  add_token(builder, activation_token_key, tokens->activation_token);
}

void application_class_init(gpointer klass, gpointer) noexcept {
  application_parent_class = static_cast<GApplicationClass*>(g_type_class_peek_parent(klass));
  static_cast<GApplicationClass*>(klass)->add_platform_data = &add_platform_data;
}

GType application_type() {
  static const GType type =
      g_type_register_static_simple(G_TYPE_APPLICATION, "KeloApplication", sizeof(GApplicationClass),
                                    &application_class_init, sizeof(GApplication), nullptr, GTypeFlags{});
  return type;
}

std::string platform_string(GVariant* data, const char* key) {
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return {};
  auto value = GPtr<GVariant>::adopt(g_variant_lookup_value(data, key, G_VARIANT_TYPE_STRING));
  return value ? std::string(g_variant_get_string(value.get(), nullptr)) : std::string();
}

bool on_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

}  // namespace

void GtkBackend::present_with_token(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  const char* id = token.empty() ? nullptr : token.c_str();
  // GDK hands it to the compositor (xdg-activation, or the startup id and its
  // time under X11) when a window is next mapped or presented.
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, id);
  } else if (display && GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_startup_notification_id(display, id);
  }
}

shell::NativeBackend::InstanceClaim GtkBackend::claim_single_instance(std::string_view app_id,
                                                                      const std::vector<std::string>& args) {
  // What the launcher handed this process is for its own window or the
  // running instance's, never for anything else.
  const shell::LaunchTokens launch = std::exchange(launch_, {});
  std::string id(app_id);
  if (!g_application_id_is_valid(id.c_str())) return {};
  application_ = GPtr<GApplication>::adopt(G_APPLICATION(g_object_new(
      application_type(), "application-id", id.c_str(), "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr)));
  command_line_handler_ =
      SignalConnection(application_.get(), "command-line", G_CALLBACK(&GtkBackend::on_command_line), this);
  GErrorPtr error;
  if (!g_application_register(application_.get(), nullptr, error.out()) ||
      !g_application_get_is_remote(application_.get())) {
    // The only instance (also without a session bus). GDK took the startup id
    // itself; an activation token it leaves alone.
    if (on_wayland() && shell::usable_launch_token(launch.activation_token)) {
      present_with_token(launch.activation_token);
    }
    return {};
  }
  g_object_set_data(G_OBJECT(application_.get()), launch_tokens_key, const_cast<shell::LaunchTokens*>(&launch));
  // Hand this start to the running instance; its handler's status is ours.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>("kelo-desktop"));
  argv.push_back(nullptr);
  int status = g_application_run(application_.get(), static_cast<int>(argv.size() - 1), argv.data());
  g_object_set_data(G_OBJECT(application_.get()), launch_tokens_key, nullptr);
  return {false, status};
}

void GtkBackend::quit() {
  // Hiding is no change of size or place to remember.
  for (auto& [label, w] : windows_) w->closing = true;
  // Held while they are hidden: hiding one may end another.
  std::vector<GPtr<GtkWidget>> toplevels;
  GList* listed = gtk_window_list_toplevels();
  for (GList* l = listed; l != nullptr; l = l->next) toplevels.push_back(GPtr<GtkWidget>::retain(GTK_WIDGET(l->data)));
  g_list_free(listed);
  for (const auto& window : toplevels) gtk_widget_hide(window.get());
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  // The last reference: the name on the session bus is released with it.
  application_.reset();
  if (loop_) g_main_loop_quit(loop_.get());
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
    auto data = GPtr<GVariant>::adopt(g_application_command_line_get_platform_data(cmdline));
    const std::string token = shell::token_to_present_with(
        {platform_string(data.get(), startup_id_key), platform_string(data.get(), activation_token_key)}, on_wayland());
    // The window brought to the front takes the focus with the launcher's
    // token: one of the program's own is refused (Wayland) or older than the
    // user's last action (X11).
    if (!token.empty()) present_with_token(token);
    backend->events_->second_instance(std::move(args), cwd ? cwd : "");
    if (!token.empty()) {
      // The launcher's busy cursor or spinner ends, and no later window
      // takes the focus with this start's token.
      gdk_display_notify_startup_complete(gdk_display_get_default(), token.c_str());
      present_with_token({});
    }
  });
  return 0;
}

// --- Local origin ---------------------------------------------------------

namespace {

constexpr const char* web_module_file = "libkelo_web_module.so";

// The web module runs in WebKit's web processes; they are started
// later and load it from its folder beside the program, found only relative
// to the program's own executable. Without it the content filter still keeps
// other hosts' pages out, which is said once on standard error.
void set_web_module_directory(WebKitWebContext* context, const std::string& service_host) {
  auto exe = GCharsPtr::adopt(g_file_read_link("/proc/self/exe", nullptr));
  GCharsPtr folder;
  if (exe.get()) {
    auto dir = GCharsPtr::adopt(g_path_get_dirname(exe.get()));
    folder = GCharsPtr::adopt(g_build_filename(dir.get(), KELO_WEB_EXTENSION_RELATIVE_DIR, nullptr));
  }
  auto module = GCharsPtr::adopt(folder.get() ? g_build_filename(folder.get(), web_module_file, nullptr) : nullptr);
  if (!module.get() || !g_file_test(module.get(), G_FILE_TEST_IS_REGULAR)) {
    g_printerr(
        "kelo-desktop: the web module %s is missing; other sites' pages are kept out by the content "
        "filter alone\n",
        module.get() ? module.get() : web_module_file);
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.get());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(service_host.c_str()));
}

struct FilterCompile {
  bool done = false;
  GPtr<WebKitUserContentFilter> filter;
  GErrorPtr error;
};

void on_filter_saved(GObject* store, GAsyncResult* result, gpointer data) noexcept {
  auto* compile = static_cast<FilterCompile*>(data);
  compile->filter = GPtr<WebKitUserContentFilter>::adopt(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, compile->error.out()));
  compile->done = true;
}

// Compiles the filter and waits for it: it must be in place before the
// first load. The compiled form is kept in `folder`.
GPtr<WebKitUserContentFilter> compile_navigation_filter(const std::string& folder, std::string_view service_host) {
  auto store = GPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(folder.c_str()));
  const std::string rules = shell::navigation_filter_rules(service_host);
  auto bytes = GPtr<GBytes>::adopt(g_bytes_new(rules.data(), rules.size()));
  FilterCompile compile;
  webkit_user_content_filter_store_save(store.get(), "navigation", bytes.get(), nullptr, &on_filter_saved, &compile);
  while (!compile.done) g_main_context_iteration(nullptr, TRUE);
  if (!compile.filter) {
    g_printerr("kelo-desktop: the navigation content filter could not be compiled: %s\n",
               compile.error ? compile.error.get()->message : "unknown error");
  }
  return std::move(compile.filter);
}

}  // namespace

void GtkBackend::use_profile(const shell::ApplicationProfile& profile) {
  profile_ = profile;
  // Before the event loop runs, so waiting for the compiler runs nothing else.
  if (profile.service_host.empty()) {
    // Nothing to keep the main frames to.
  } else if (profile.website_data && shell::make_private_folder(profile.website_data->cache)) {
    navigation_filter_ =
        compile_navigation_filter((profile.website_data->cache / "content-filters").string(), profile.service_host);
  } else {
    auto folder = GCharsPtr::adopt(g_dir_make_tmp("kelo-filters-XXXXXX", nullptr));
    if (folder.get()) {
      navigation_filter_ = compile_navigation_filter(folder.get(), profile.service_host);
      // The compiled filter is mapped into memory by now; its files can go.
      if (GDir* dir = g_dir_open(folder.get(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) {
          auto path = GCharsPtr::adopt(g_build_filename(folder.get(), name, nullptr));
          g_remove(path.get());
        }
        g_dir_close(dir);
      }
      g_rmdir(folder.get());
    }
  }
  if (g_application_id_is_valid(profile.identifier.c_str())) {
    // The windows' class names the desktop entry, so the dock groups them.
    g_set_prgname(profile.identifier.c_str());
    gdk_set_program_class(profile.identifier.c_str());
  }
}

void GtkBackend::ensure_context() {
  if (context_) return;
  // Before the first view and menu, so that both paint in the desktop's palette.
  color_scheme_ = std::make_unique<ColorSchemeWatch>();
  context_ = GPtr<WebKitWebContext>::adopt(make_web_context(profile_.website_data));
  const std::string scheme(shell::local_scheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkBackend::on_uri_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  if (!profile_.service_host.empty()) set_web_module_directory(context_.get(), profile_.service_host);
  watch_close_requests();
  ask_where_downloads_go(context_.get(), [this](WebKitWebView* view) -> shell::WindowRules* {
    NativeWindow* w = find(view);
    return w ? &w->rules : nullptr;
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
  // Before GTK starts, which takes the startup id out of the environment; the
  // activation token goes too, so no child (a web process, a browser the
  // program opens) inherits a token that is not its own.
  shell::LaunchTokens launch;
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID")) launch.startup_id = id;
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN")) launch.activation_token = token;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open a display"));
  g_unsetenv("DESKTOP_STARTUP_ID");
  return std::unique_ptr<shell::NativeBackend>(std::make_unique<GtkBackend>(std::move(launch)));
}

}  // namespace kelo::gtk
