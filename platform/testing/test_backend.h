// An in-process backend for unit tests: no display, no WebKit. Windows are
// records, page loads are simulated by the test, boxes are answered by the
// test, and sleeps run on a clock the test advances. The thread that creates
// it is the loop thread; posted jobs run when the test drains them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/native_backend.h"
#include "platform/core/page_dialogs.h"
#include "platform/core/window_rules.h"

namespace kelo::testing {

class TestBackend final : public shell::NativeBackend {
 public:
  struct Window {
    shell::NativeWindowSpec spec;
    std::string url;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    int reloads = 0;
    std::vector<std::string> navigations;  // every navigate request, in order
    // The rules the real backends use, fed by the test, on the test's clock.
    std::unique_ptr<shell::WindowRules> rules;
    int print_dialogs_shown = 0;                      // every print dialog the rules opened
    std::optional<shell::PageDialogId> print_dialog;  // the one open now
  };
  // Whether a newer load is under way when a load ends.
  enum class NewerLoad { none, under_way };
  struct Box {
    shell::MessageBox box;
    std::function<void(shell::MessageAnswer)> done;
    bool answered = false;
  };

  TestBackend();

  // --- NativeBackend
  void attach(shell::BackendEvents* events) override { events_ = events; }
  void use_profile(const shell::ApplicationProfile& profile) override { profile_ = profile; }
  void wake() override;
  bool on_loop_thread() const override;
  InstanceClaim claim_single_instance(std::string_view app_id, const std::vector<std::string>& args) override;
  void run(std::function<void()> on_started) override;
  void quit() override;
  kelo::Result<void, std::string> create_window(const shell::NativeWindowSpec& spec) override;
  void destroy_window(const std::string& label) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void unminimize_window(const std::string& label) override;
  void navigate(const std::string& label, const std::string& url) override;
  void reload(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override;
  void set_menu(const shell::MenuSpec& menu) override;
  std::vector<shell::WorkArea> work_areas() override { return work_areas_; }
  bool places_windows() override { return places_windows_; }
  void show_message_box(const shell::MessageBox& box, std::function<void(shell::MessageAnswer)> done) override;
  kelo::Result<void, std::string> open_with_system(const std::string& uri) override;
  void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;
  kelo::Result<void, std::string> notify(const std::string& title, const std::string& body) override;

  // --- Control from the test (loop thread unless said otherwise)
  // Runs posted jobs until none are left.
  void run_pending();
  // Runs posted jobs until `done` holds or `timeout` (real time) passes.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // A main-frame load of the window's page starts, however the page started
  // it. As the real web process does, a request the service test refuses is
  // stopped before it leaves (the navigation hook hears of it, the load ends
  // and the page stays); any other load is judged by the hook at its start
  // and reports the started phase. False when it was stopped or refused.
  // `gesture` is the engine's flag on the navigation, as it asks about it.
  bool start_load(const std::string& label, const std::string& url,
                  shell::UserGesture gesture = shell::UserGesture::absent);
  // The current load redirects to `url`; false when it was stopped or refused
  // (the load then ends).
  bool redirect_load(const std::string& label, const std::string& url);
  // The current load ends with an answer of `http_status`.
  void finish_load(const std::string& label, int http_status = 200);
  void fail_load(const std::string& label, shell::LoadError error, NewerLoad newer = NewerLoad::none);
  // A page of the window asks for a new window at `url`, as the engine
  // tells it: with its gesture flag and the requesting document's address
  // as referrer (none: the window's own page; empty: withheld). The
  // window's rules decide whether the shell hears of it.
  void request_new_window(const std::string& label, const std::string& url,
                          shell::UserGesture gesture = shell::UserGesture::absent,
                          std::optional<std::string> referrer = std::nullopt);
  // The user presses a mouse button or a key, or clicks (on `link`, empty
  // for none), in a document of `origin` in the window.
  void user_press(const std::string& label, const std::string& origin);
  void user_click(const std::string& label, const std::string& origin, const std::string& link = "");
  // A frame's print() asks, as the web module tells it; true when the
  // answer is "print" (the module then asks the engine: request_print), and
  // when the module gives that answer up.
  bool ask_print(const std::string& label, const shell::PrintRequester& requester);
  void withdraw_print(const std::string& label);
  // The engine's request to print; one the rules let through opens a print
  // dialog (Window::print_dialogs_shown, Window::print_dialog) until it is
  // closed.
  void request_print(const std::string& label);
  void close_print_dialog(const std::string& label);
  void request_close(const std::string& label);
  // The web process of the window's page ends (a crash, a kill); the window
  // keeps its address, as the engine's view does, and shows nothing.
  void end_web_process(const std::string& label);
  // The user minimizes the window.
  void minimize(const std::string& label);
  // The window's geometry changed, as the native window reports it.
  void report_geometry(const std::string& label, const shell::WindowGeometry& geometry);
  void activate_menu(const std::string& id);
  void second_start(std::vector<std::string> args, std::string cwd);
  // A page of the window calls alert() or confirm(); `answer` gets what the
  // page's call returns once the box is answered.
  void page_dialog(const std::string& label, shell::ScriptDialogKind kind, const std::string& message,
                   std::function<void(bool)> answer);
  // Sends a page call as the window's top-level page API would; the answer
  // (JSON text or error) arrives through `reply` on the loop thread.
  void page_call(const std::string& label, const std::string& command, const std::string& args_json,
                 shell::PageReplySink reply, bool with_key = true);
  // The key page calls carry: the one in the page API script of the first
  // window built, as the real page API has it, unless a test set another.
  void set_page_key(std::string key) { page_key_ = std::move(key); }
  [[nodiscard]] const std::string& page_key() const { return page_key_; }
  void fail_open_with_system(bool fail) { fail_open_ = fail; }
  void fail_window_creation(bool fail) { fail_create_ = fail; }
  void set_second_instance(bool second, int exit_code = 0) { second_ = second, second_exit_ = exit_code; }
  // The screens' work areas the backend reports; none by default.
  void set_work_areas(std::vector<shell::WorkArea> areas) { work_areas_ = std::move(areas); }
  // Whether the display server lets the program place windows (X11) or
  // places them itself (Wayland); X11 by default.
  void set_places_windows(bool places) { places_windows_ = places; }

  // The fake clock: sleepers wake when it has advanced past their deadline,
  // and the windows' rules read it. Any thread.
  void advance_clock(std::chrono::milliseconds by);
  [[nodiscard]] std::size_t sleeping_threads() const;
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // --- Inspection (loop thread)
  [[nodiscard]] const Window* window(const std::string& label) const;
  [[nodiscard]] const std::optional<shell::MenuSpec>& menu() const { return menu_; }
  [[nodiscard]] std::vector<std::string> opened_uris() const;
  [[nodiscard]] std::vector<Box>& boxes() { return boxes_; }
  void answer_box(std::size_t index, shell::MessageAnswer answer);
  [[nodiscard]] bool quit_requested() const { return quit_; }
  [[nodiscard]] const std::optional<shell::ApplicationProfile>& profile() const { return profile_; }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> notifications() const;

 private:
  // The rules' clock: the fake clock's time.
  [[nodiscard]] shell::WindowRules::Clock::time_point rules_now() const;
  // Stops a main-frame request as the web process would; false when it may go.
  bool stop_in_web_process(const std::string& label, const std::string& url);

  shell::BackendEvents* events_ = nullptr;
  std::thread::id loop_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  bool quit_ = false;
  std::map<std::string, Window> windows_;
  std::optional<shell::MenuSpec> menu_;
  std::optional<shell::ApplicationProfile> profile_;
  std::vector<std::string> opened_;
  std::vector<Box> boxes_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::string page_key_;
  std::vector<shell::WorkArea> work_areas_;
  shell::PageDialogs dialogs_;
  bool places_windows_ = true;
  bool fail_open_ = false;
  bool fail_create_ = false;
  bool second_ = false;
  int second_exit_ = 0;

  mutable std::mutex clock_mutex_;
  std::condition_variable_any clock_cv_;
  std::chrono::milliseconds now_{0};
  std::size_t sleepers_ = 0;
};

}  // namespace kelo::testing
