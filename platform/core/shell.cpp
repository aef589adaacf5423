/*
 * Implements the public shell API as thin wrappers over AppCore. A ShellHandle holds the core; a
 * WeakShellHandle gives a usable handle only while the core is alive and not shutting down. Most
 * calls forward to the core or its native backend, and window operations go through the core's
 * `with_window` with the window's label. ShellBuilder fills a fresh core, and `build_application`
 * attaches the backend and profile and initializes the plugins before wrapping the core in a
 * ShellApp whose destructor shuts it down. IpcReply carries a page call's answer back through the
 * loop.
 */
#include "platform/core/shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/try.h"
#include "platform/core/app_core.h"
#include "platform/core/fatal.h"
#include "platform/core/plugin_host.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::shell {

using detail::AppCore;
using detail::core_of;
using detail::CoreAccess;

// --- IpcReply ---------------------------------------------------------------

struct IpcReply::State {
  State(std::weak_ptr<AppCore> owner, Sink answer) : app(std::move(owner)), sink(std::move(answer)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The last reply of a call went without an answer: the page is told so.
  ~State() {
    // This runs when the last reply sharing this State goes away. If neither `resolve` nor
    // `reject` marked it answered, `unanswered_call_error` is posted to the page; with the core
    // already gone, nothing is sent.
    if (answered.load() || !sink) return;
    if (auto core = app.lock()) {
      (void)core->post([sink = std::move(sink)] { sink(unexpected(std::string(unanswered_call_error))); });
    }
  }

  std::weak_ptr<AppCore> app;
  Sink sink;
  // It is atomic because a reply may be answered off the loop thread (the dialog plugin resolves
  // from a worker thread); `exchange(true)` lets only the first answer through.
  std::atomic<bool> answered{false};
};

IpcReply::IpcReply(const ShellHandle& app, Sink sink)
    : state_(std::make_shared<State>(CoreAccess::weak_core(app.weak()), std::move(sink))) {}

namespace {
void deliver(const std::shared_ptr<IpcReply::State>& state, kelo::Result<nlohmann::json, std::string> answer);
}

void IpcReply::resolve(nlohmann::json value) const {
  // The one guard that keeps a second answer from the page.
  if (!state_ || state_->answered.exchange(true)) return;
  deliver(state_, std::move(value));
}

void IpcReply::reject(std::string error) const {
  if (!state_ || state_->answered.exchange(true)) return;
  // A `reject` after a `resolve`, or after another `reject`, is dropped by the same `exchange`.
  deliver(state_, unexpected(std::move(error)));
}

bool IpcReply::answered() const { return state_ && state_->answered.load(); }

namespace {
void deliver(const std::shared_ptr<IpcReply::State>& state, kelo::Result<nlohmann::json, std::string> answer) {
  auto app = state->app.lock();
  // With the core gone the answer is dropped. `answered` is already true, so the destructor adds
  // no unanswered error either.
  if (!app) return;
  // The answer sits in a `shared_ptr` so the posted lambda stays copyable for `std::function`. The
  // lambda also holds the State, which keeps the sink alive until it runs.
  auto shared = std::make_shared<kelo::Result<nlohmann::json, std::string>>(std::move(answer));
  (void)app->post([state, shared] { state->sink(std::move(*shared)); });
}
}  // namespace

// --- ShellHandle ------------------------------------------------------------

StateRegistry& ShellHandle::state() const { return core_->states; }

ShellResult<void> ShellHandle::post(std::function<void()> job) const { return core_->post(std::move(job)); }

bool ShellHandle::on_loop_thread() const { return core_->on_loop_thread(); }

const AppManifest& ShellHandle::manifest() const { return core_->manifest; }

const std::vector<std::string>& ShellHandle::start_arguments() const { return core_->start_arguments; }

WeakShellHandle ShellHandle::weak() const { return WeakShellHandle(core_); }

ShellHandle WeakShellHandle::lock() const {
  auto core = core_.lock();
  // An empty handle comes back both when the core is destroyed and while it shuts down, so weak
  // holders stop taking new work at shutdown.
  if (!core || core->shutting_down()) return {};
  return CoreAccess::handle(std::move(core));
}

// --- Windows ----------------------------------------------------------------

std::optional<ShellWindow> find_window(const ShellHandle& app, std::string_view label) {
  // A null handle or an unknown label gives `nullopt` rather than a window.
  if (!app || !core_of(app).has_window(label)) return std::nullopt;
  return ShellWindow(app, std::string(label));
}

ShellResult<ShellWindow> build_shell_window(const ShellHandle& app, ShellWindowSettings settings) {
  return core_of(app).build_window(std::move(settings));
}

namespace {
// `op` is a pointer to a NativeBackend member that takes a label; the five wrappers below differ
// only in that member, e.g. `show_window` passes `&NativeBackend::show_window`.
ShellResult<void> window_job(const ShellWindow& window, void (NativeBackend::*op)(const std::string&)) {
  auto& core = core_of(window.handle());
  return core.with_window(window.label(), [&core, label = window.label(), op] { (core.backend.get()->*op)(label); });
}
}  // namespace

ShellResult<void> show_window(const ShellWindow& window) { return window_job(window, &NativeBackend::show_window); }
ShellResult<void> hide_window(const ShellWindow& window) { return window_job(window, &NativeBackend::hide_window); }
ShellResult<void> focus_window(const ShellWindow& window) { return window_job(window, &NativeBackend::focus_window); }
ShellResult<void> unminimize_window(const ShellWindow& window) {
  return window_job(window, &NativeBackend::unminimize_window);
}
ShellResult<void> reload_webview(const ShellWindow& window) { return window_job(window, &NativeBackend::reload); }

ShellResult<void> navigate_webview(const ShellWindow& window, const url::Url& target) {
  auto& core = core_of(window.handle());
  // The address is copied to a string before capture, so the job does not depend on `target`
  // staying alive.
  return core.with_window(window.label(), [&core, label = window.label(), href = std::string(target.href())] {
    core.backend->navigate(label, href);
  });
}

ShellResult<url::Url> current_page_url(const ShellWindow& window) {
  auto& core = core_of(window.handle());
  if (!core.has_window(window.label())) {
    return unexpected(ShellError{"window `" + window.label() + "` is not open"});
  }
  auto text = core.call_on_loop<std::optional<std::string>>(
      [&core, label = window.label()] { return core.backend->current_url(label); });
  // There are two failures here: the outer value is empty when the loop call fails, and the inner
  // one is empty when the backend has no URL. Both give the same error.
  if (!text || !*text) return unexpected(ShellError{"the webview's URL could not be read"});
  auto parsed = url::parse(**text);
  if (!parsed) return unexpected(ShellError{"the webview's URL does not parse"});
  return std::move(parsed).value();
}

namespace {
// The object is built on the stack inside the window job and lasts only for the `job(webview)`
// call, so a job must not keep a reference to it.
class CorePlatformWebview final : public PlatformWebview {
 public:
  CorePlatformWebview(AppCore& core, std::string label) : core_(core), label_(std::move(label)) {}
  void subscribe_navigation_completed(NavigationCompletedHandler handler) override {
    core_.add_navigation_completed(label_, std::move(handler));
  }

 private:
  AppCore& core_;
  std::string label_;
};
}  // namespace

ShellResult<void> with_platform_webview(const ShellWindow& window, std::function<void(PlatformWebview&)> job) {
  auto& core = core_of(window.handle());
  return core.with_window(window.label(), [&core, label = window.label(), job = std::move(job)] {
    CorePlatformWebview webview(core, label);
    job(webview);
  });
}

// --- Page calls -------------------------------------------------------------

ShellResult<ShellWindow> window_of_request(const IpcRequest& request) {
  ShellHandle app = request.app.lock();
  // `request.app` is weak: a shut-down application, or a window closed since the call was made,
  // both give this error.
  if (!app || !core_of(app).has_window(request.window_label)) {
    return unexpected(ShellError{"the calling window is not available"});
  }
  return ShellWindow(std::move(app), request.window_label);
}

ShellResult<ShellHandle> shell_handle_of_request(const IpcRequest& request) {
  ShellHandle app = request.app.lock();
  if (!app) return unexpected(ShellError{"the application is not available"});
  return app;
}

// For example, "frob" gives "command frob not found".
std::string no_such_command_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string missing_state_error(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

// --- Menus ------------------------------------------------------------------

SubmenuSpec begin_submenu(const ShellHandle& /*app*/, std::string title) { return SubmenuSpec{std::move(title), {}}; }

void add_menu_item(SubmenuSpec& submenu, std::string id, std::string text) {
  if (id.empty()) {
    // An empty id does not fail here; an error takes the item's place in the entries and surfaces
    // when the submenu is finished.
    submenu.entries.emplace_back(unexpected(ShellError{"a menu item needs an id"}));
    return;
  }
  submenu.entries.emplace_back(MenuEntry{MenuEntry::Kind::item, std::move(id), std::move(text), {}});
}

namespace {
ShellResult<MenuEntry> predefined(const ShellHandle& app, MenuEntry entry) {
  // The entry comes back unchanged; the trip through the loop makes the call fail when the loop is
  // not running.
  auto result = core_of(app).call_on_loop<MenuEntry>([entry] { return entry; });
  if (!result) return unexpected(ShellError{"the event loop is not running"});
  return std::move(*result);
}
}  // namespace

ShellResult<MenuEntry> predefined_separator(const ShellHandle& app) {
  return predefined(app, MenuEntry{MenuEntry::Kind::separator, {}, {}, {}});
}

ShellResult<MenuEntry> predefined_quit(const ShellHandle& app) {
  return predefined(app, MenuEntry{MenuEntry::Kind::quit, {}, "_Exit", {}});
}

ShellResult<MenuEntry> finish_submenu(SubmenuSpec submenu) {
  MenuEntry entry{MenuEntry::Kind::submenu, {}, std::move(submenu.title), {}};
  for (auto& child : submenu.entries) {
    entry.children.push_back(KELO_TRY(std::move(child)));
  }
  return entry;
}

void add_submenu(MenuSpec& menu, MenuEntry submenu) { menu.submenus.push_back(std::move(submenu)); }

ShellResult<void> set_app_menu(const ShellHandle& app, MenuSpec menu) {
  return core_of(app).set_app_menu(std::move(menu));
}

// --- Exit -------------------------------------------------------------------

void exit_application(const ShellHandle& app, int code) { core_of(app).request_exit(code); }

void clean_up_before_exit(const ShellHandle& app) { core_of(app).clean_up_before_exit(); }

void restart_application(const ShellHandle& app) {
  // `execv` replaces the process without running destructors or flushing streams, so the core is
  // cleaned up and every stream is flushed first.
  core_of(app).clean_up_before_exit();
  std::fflush(nullptr);
  std::vector<std::string> args = app.start_arguments();
  // The program image comes from /proc/self/exe; `argv[0]` is only its name, so a fixed one fills
  // in when no start arguments were recorded.
  if (args.empty()) args.emplace_back("kelo-desktop");
  std::vector<char*> argv;
  // `argv` points into the strings of `args`, which must stay unchanged until `execv`.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // `execv` returns only on failure, with `errno` set, and the process then stops with that
  // reason.
  die_with_diagnostic("the program could not be started again: " + std::string(std::strerror(errno)));
}

// --- Builder ----------------------------------------------------------------

ShellBuilder::ShellBuilder() : core_(std::make_shared<AppCore>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

StateRegistry& ShellBuilder::state() { return core_->states; }

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  core_->command_handler = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupStep step) {
  core_->setup_step = std::move(step);
  return *this;
}

ShellBuilder& ShellBuilder::on_menu_event(MenuEventHandler handler) {
  core_->menu_handlers.push_back(std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  core_->window_handlers.push_back(std::move(handler));
  return *this;
}

ShellBuilder& ShellBuilder::service_host(std::string host) {
  core_->service_host = std::move(host);
  return *this;
}

ShellResult<ShellApp> build_application(ShellBuilder builder, AppManifest manifest,
                                        std::unique_ptr<NativeBackend> backend) {
  auto core = std::move(builder.core_);
  // A missing backend fails before the manifest is stored or any plugin runs.
  if (!backend) return unexpected(ShellError{"no native backend"});
  if (manifest.page_api_scripts.empty()) manifest.page_api_scripts = standard_page_api_scripts();
  core->manifest = std::move(manifest);
  core->backend = std::move(backend);
  // The backend is attached and given its profile before any plugin initializes;
  // `SingleInstancePlugin`, for one, reaches `core.backend` through `claim_single_instance` during
  // its initialize.
  core->backend->attach(core.get());
  const std::string& identifier = core->manifest.configuration.identifier;
  core->backend->use_profile(ApplicationProfile{identifier, website_data_folders(identifier), core->service_host});
  auto handle = core->handle();
  // Plugins initialize in the order they were added. The first failure returns an error such as
  // "plugin dialog failed to initialize: …", and the plugins after it are not initialized.
  for (auto& plugin : core->plugins) {
    if (auto ready = plugin->initialize(handle); !ready) {
      return unexpected(
          ShellError{"plugin " + std::string(plugin->name()) + " failed to initialize: " + ready.error().message});
    }
  }
  return CoreAccess::app(core);
}

ShellApp::~ShellApp() {
  if (core_) AppCore::shut_down(std::move(core_));
}

ShellHandle ShellApp::handle() const { return CoreAccess::handle(core_); }

int ShellApp::run_event_loop() { return core_->run(); }

ShellResult<void> ShellApp::run_setup() {
  // A builder without a setup step counts as a successful setup.
  if (!core_->setup_step) return {};
  return core_->setup_step(handle());
}

// --- Async runtime ----------------------------------------------------------

void ensure_async_runtime(const ShellHandle& app) { (void)core_of(app).ensure_runtime(); }

runtime::TaskHandle spawn_task(const ShellHandle& app, std::function<void()> task) {
  return core_of(app).spawn(std::move(task));
}

bool sleep_for(const ShellHandle& app, std::chrono::milliseconds duration) { return core_of(app).sleep_for(duration); }

bool sleep_for(const WeakShellHandle& app, std::chrono::milliseconds duration) {
  // The sleep holds the application; its shutdown wakes the sleeper first.
  ShellHandle held = app.lock();
  // An empty lock (application gone or shutting down) returns false without sleeping.
  return held && sleep_for(held, duration);
}

std::stop_token ending_token(const ShellHandle& app) { return core_of(app).ending_token(); }

std::vector<std::string> plugin_names(const ShellHandle& app) {
  std::vector<std::string> names;
  for (const auto& plugin : core_of(app).plugins) names.emplace_back(plugin->name());
  return names;
}

// --- Services for plugins -----------------------------------------------------

ShellResult<void> show_message_box(const ShellHandle& app, MessageBox box, std::function<void(MessageAnswer)> done) {
  return core_of(app).show_message_box(std::move(box), std::move(done));
}

kelo::Result<void, std::string> open_with_default_handler(const ShellHandle& app, std::string_view uri) {
  return core_of(app).backend->open_with_system(std::string(uri));
}

kelo::Result<void, std::string> show_notification(const ShellHandle& app, const std::string& title,
                                                  const std::string& body) {
  return core_of(app).backend->notify(title, body);
}

NativeBackend::InstanceClaim claim_single_instance(const ShellHandle& app, SecondInstanceCallback on_second) {
  auto& core = core_of(app);
  // A later claim replaces the callback stored by an earlier one.
  core.on_second_instance = std::move(on_second);
  return core.backend->claim_single_instance(core.manifest.configuration.identifier, core.start_arguments);
}

void set_script_dialog_handler(const ShellHandle& app, ScriptDialogHandler handler) {
  core_of(app).show_script_dialog = std::move(handler);
}

void set_window_state_delegate(const ShellHandle& app, WindowStateDelegate& delegate) {
  // Only the delegate's address is stored, and a later call replaces it.
  core_of(app).window_state = &delegate;
}

std::map<std::string, WindowGeometry> remembered_geometries(const ShellHandle& app) {
  return core_of(app).remembered_geometries();
}

}  // namespace kelo::shell
