/*
 * Implements the native shell backend with no windowing system: windows are records in a map keyed
 * by label, and each one owns a WindowRules object. The load, print and new-window helpers drive
 * those rules as a web view would. Tests call the helpers to act out user and page events, then
 * read back the recorded windows, message boxes, opened URIs and notifications. The run loop only
 * drains the event sink's posted jobs, woken by wake or by a 50 ms poll. A manual clock
 * (advance_clock, sleep_for, rules_now) lets tests control time for sleeping threads and for the
 * window rules.
 */
#include "platform/testing/test_backend.h"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

namespace kelo::testing {

// The constructing thread is taken as the loop thread, so on_loop_thread is true only on that
// thread.
TestBackend::TestBackend() : loop_thread_(std::this_thread::get_id()) {}

void TestBackend::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

bool TestBackend::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

shell::NativeBackend::InstanceClaim TestBackend::claim_single_instance(std::string_view,
                                                                       const std::vector<std::string>&) {
  // The claim succeeds unless second_ is set, and second_exit_ is returned with it.
  return {!second_, second_exit_};
}

void TestBackend::run(std::function<void()> on_started) {
  if (on_started) on_started();
  for (;;) {
    // Jobs run before the quit check and once more after the loop, so work posted just before quit
    // still runs.
    run_pending();
    std::unique_lock<std::mutex> lock(mutex_);
    if (quit_) break;
    // The 50 ms bound makes the loop poll even when nobody calls wake; woken_ is cleared after
    // each wait.
    wake_cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return woken_ || quit_; });
    woken_ = false;
  }
  run_pending();
}

void TestBackend::quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_cv_.notify_all();
}

kelo::Result<void, std::string> TestBackend::create_window(const shell::NativeWindowSpec& spec) {
  if (fail_create_) return unexpected(std::string("the native window could not be created"));
  if (windows_.contains(spec.label)) return unexpected(std::string("a window with this label exists"));
  // The page API holds this run's key as a string literal.
  const std::string marker = "const key = '";
  // Only the first script that carries the marker sets page_key_, and later windows leave it
  // alone. The key is the text between the marker and the next single quote, and page_call sends
  // it back when with_key is set.
  if (auto at = spec.page_api_script.find(marker); page_key_.empty() && at != std::string::npos) {
    const auto start = at + marker.size();
    if (auto end = spec.page_api_script.find('\'', start); end != std::string::npos) {
      page_key_ = spec.page_api_script.substr(start, end - start);
    }
  }
  Window w;
  w.spec = spec;
  // The rules read time through rules_now, so they follow the manual clock, not the wall clock.
  w.rules = std::make_unique<shell::WindowRules>(spec.label, profile_ ? profile_->service_host : std::string(),
                                                 *events_, dialogs_, [this] { return rules_now(); });
  w.url = spec.start_url;
  w.visible = spec.visible;
  windows_.emplace(spec.label, std::move(w));
  return {};
}

void TestBackend::destroy_window(const std::string& label) {
  // Events and dialog cleanup fire only when a window was actually erased, so destroying an
  // unknown or already destroyed label does nothing.
  if (windows_.erase(label)) {
    events_->window_event(label, shell::WindowEventKind::destroyed);
    dialogs_.window_gone(label);
  }
}

void TestBackend::show_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

void TestBackend::hide_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.visible = false;
    it->second.focused = false;
  }
}

void TestBackend::focus_window(const std::string& label) {
  // Focus is exclusive: every other window loses it, and an unknown label leaves no window
  // focused.
  for (auto& [name, w] : windows_) w.focused = name == label;
}

void TestBackend::unminimize_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
}

void TestBackend::navigate(const std::string& label, const std::string& url) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.navigations.push_back(url);
    it->second.url = url;
  }
}

void TestBackend::reload(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) ++it->second.reloads;
}

std::optional<std::string> TestBackend::current_url(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.url;
}

void TestBackend::set_menu(const shell::MenuSpec& menu) { menu_ = menu; }

void TestBackend::show_message_box(const shell::MessageBox& box, std::function<void(shell::MessageAnswer)> done) {
  boxes_.push_back(Box{box, std::move(done), false});
}

kelo::Result<void, std::string> TestBackend::open_with_system(const std::string& uri) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_open_) return unexpected(std::string("no handler"));
  opened_.push_back(uri);
  return {};
}

std::vector<std::string> TestBackend::opened_uris() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

kelo::Result<void, std::string> TestBackend::notify(const std::string& title, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.emplace_back(title, body);
  return {};
}

std::vector<std::pair<std::string, std::string>> TestBackend::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

void TestBackend::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(clock_mutex_);
  // The deadline is on the manual clock: sleep_for(100ms) with now_ at zero returns once
  // advance_clock has moved now_ to at least 100 ms, or as soon as a stop is requested.
  const auto deadline = now_ + duration;
  // The sleeper is counted and announced before it waits, so wait_for_sleepers can confirm to a
  // test that the thread is parked before the test advances the clock.
  ++sleepers_;
  clock_cv_.notify_all();
  (void)clock_cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  clock_cv_.notify_all();
}

void TestBackend::advance_clock(std::chrono::milliseconds by) {
  {
    std::lock_guard<std::mutex> lock(clock_mutex_);
    now_ += by;
  }
  clock_cv_.notify_all();
}

std::size_t TestBackend::sleeping_threads() const {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  return sleepers_;
}

bool TestBackend::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(clock_mutex_);
  // True once at least `count` threads are inside sleep_for; false if `timeout` passes first.
  return clock_cv_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

void TestBackend::run_pending() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // woken_ is cleared before the jobs run, so a wake that arrives during them still cuts short
    // the next wait.
    woken_ = false;
  }
  if (events_) events_->run_posted_jobs();
}

// Polls every 5 ms against the steady clock, not the manual one. `done` is checked only after a
// drain, so pending jobs run once even when the condition already holds.
bool TestBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return woken_; });
  }
}

shell::WindowRules::Clock::time_point TestBackend::rules_now() const {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  return shell::WindowRules::Clock::time_point(now_);
}

bool TestBackend::stop_in_web_process(const std::string& label, const std::string& url) {
  // at throws for an unknown label; both callers look the window up before calling this.
  Window& w = windows_.at(label);
  if (!w.rules->stopped_in_web_process(url)) return false;
  // As the real web process does: the request never leaves, the hook hears
  // of it (within the hand-out limit), and the load fails on the address the
  // request was moved to.
  auto& load = w.rules->load();
  load.stopped(url);
  load.failed("", shell::LoadError::stopped);
  w.rules->carry_out(load.finished("", 0, false));
  return true;
}

bool TestBackend::start_load(const std::string& label, const std::string& url, shell::UserGesture gesture) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  Window& w = it->second;
  w.rules->navigation_decided(url, gesture);
  const auto step = w.rules->load().started(url);
  // The web-process stop is checked before the rules' own stop, and either way w.url keeps its old
  // value.
  if (stop_in_web_process(label, url)) return false;
  if (step.stop) {
    fail_load(label, shell::LoadError::cancelled);
    return false;
  }
  w.url = url;
  (void)w.rules->carry_out(step);
  return true;
}

bool TestBackend::redirect_load(const std::string& label, const std::string& url) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  Window& w = it->second;
  const auto step = w.rules->load().redirected(url);
  if (stop_in_web_process(label, url)) return false;
  if (step.stop) {
    fail_load(label, shell::LoadError::cancelled);
    return false;
  }
  w.url = url;
  (void)w.rules->carry_out(step);
  return true;
}

void TestBackend::finish_load(const std::string& label, int http_status) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  (void)w.rules->load().committed(w.url);
  w.rules->carry_out(w.rules->load().finished(w.url, http_status, false));
}

void TestBackend::fail_load(const std::string& label, shell::LoadError error, NewerLoad newer) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  w.rules->load().failed(w.url, error);
  // finished receives true only for NewerLoad::under_way; finish_load and stop_in_web_process
  // always pass false.
  w.rules->carry_out(w.rules->load().finished(w.url, 0, newer == NewerLoad::under_way));
}

void TestBackend::request_new_window(const std::string& label, const std::string& url, shell::UserGesture gesture,
                                     std::optional<std::string> referrer) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  // Without a referrer, the opener's current url is passed as the referrer.
  w.rules->new_window_requested(url, w.url, referrer.value_or(w.url), gesture);
}

void TestBackend::user_press(const std::string& label, const std::string& origin) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.rules->user_pressed(origin);
}

void TestBackend::user_click(const std::string& label, const std::string& origin, const std::string& link) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.rules->user_clicked(origin, link);
}

bool TestBackend::ask_print(const std::string& label, const shell::PrintRequester& requester) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  return it->second.rules->print_asked(requester, it->second.url) == shell::PrintAnswer::print;
}

void TestBackend::withdraw_print(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.rules->print_withdrawn();
}

void TestBackend::request_print(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.rules->print_requested() != shell::PrintVerdict::open_dialog) return;
  Window& w = it->second;
  ++w.print_dialogs_shown;
  // The close callback looks the window up by label again, so it does nothing once the window is
  // gone.
  w.print_dialog = dialogs_.opened(shell::PageDialogKind::print, label, [this, label] {
    if (auto open = windows_.find(label); open != windows_.end()) open->second.print_dialog.reset();
  });
}

void TestBackend::close_print_dialog(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.print_dialog) return;
  // exchange empties the field before dialogs_.closed runs, so the close callback given to opened
  // finds it already empty.
  dialogs_.closed(*std::exchange(it->second.print_dialog, std::nullopt));
}

void TestBackend::request_close(const std::string& label) {
  // Dialogs hear of the request first, then the event sink; destroy_window then removes the window
  // and reports destroyed as well.
  dialogs_.close_requested(label);
  events_->window_event(label, shell::WindowEventKind::close_requested);
  destroy_window(label);
}

void TestBackend::end_web_process(const std::string& label) {
  if (windows_.contains(label)) events_->window_event(label, shell::WindowEventKind::web_process_ended);
}

void TestBackend::minimize(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.minimized = true;
    it->second.focused = false;
  }
}

void TestBackend::report_geometry(const std::string& label, const shell::WindowGeometry& geometry) {
  events_->geometry_changed(label, geometry);
}

void TestBackend::activate_menu(const std::string& id) { events_->menu_activated(id); }

void TestBackend::second_start(std::vector<std::string> args, std::string cwd) {
  events_->second_instance(std::move(args), std::move(cwd));
}

void TestBackend::page_dialog(const std::string& label, shell::ScriptDialogKind kind, const std::string& message,
                              std::function<void(bool)> answer) {
  events_->script_dialog(label, kind, message, std::move(answer));
}

void TestBackend::page_call(const std::string& label, const std::string& command, const std::string& args_json,
                            shell::PageReplySink reply, bool with_key) {
  // Joined as text, as the page API does: the arguments reach the shell as
  // the page's JSON.stringify wrote them.
  std::string message = R"({"cmd":)" + nlohmann::json(command).dump() + R"(,"args":)" + args_json;
  if (with_key) message += R"(,"key":)" + nlohmann::json(page_key_).dump();
  message += "}";
  auto it = windows_.find(label);
  // An unknown label still sends the message, with an empty top URL.
  const std::string top = it == windows_.end() ? std::string() : it->second.url;
  events_->page_message(label, top, message, std::move(reply));
}

const TestBackend::Window* TestBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void TestBackend::answer_box(std::size_t index, shell::MessageAnswer answer) {
  Box& box = boxes_.at(index);
  if (box.answered) return;
  box.answered = true;
  // answered is set and done is moved out before it runs, so a second answer_box on the same index
  // does nothing, even from inside done.
  auto done = std::move(box.done);
  if (done) done(std::move(answer));
}

}  // namespace kelo::testing
