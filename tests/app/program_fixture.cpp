/*
 * Builds the whole program on an in-process test backend and lets tests drive its loop from the
 * test thread. TestProgram first sets a private configuration folder, then builds the program
 * through test_backend_factory, which records the created backend in backend_; it runs setup and
 * then runs the jobs setup posted. call, open_workspace and finish_update_check all drain posted
 * jobs through the backend's run_until. RuntimeBlocker and wait_for_runtime_idle act on the async
 * runtime instead, each by spawning 64 tasks: the first parks its tasks on a shared gate until
 * release, and the second waits for empty tasks to finish.
 */
#include "tests/app/program_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::app::test {

void use_private_config_folder() {
  // call_once makes every test in the process share one folder; later calls do nothing, even when
  // the first mkdtemp failed and XDG_CONFIG_HOME was left as it was.
  static std::once_flag once;
  std::call_once(once, [] {
    // mkdtemp rewrites the trailing X characters in place, so the pattern must be a writable
    // buffer, which std::string::data() gives.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-app-tests-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) setenv("XDG_CONFIG_HOME", made, 1);
  });
}

BackendFactory test_backend_factory(testing::TestBackend** created,
                                    std::function<void(testing::TestBackend&)> prepare) {
  // The factory copies the created pointer, so the TestBackend* it points to must outlive every
  // call of the factory. prepare runs before the backend is reported.
  return [created, prepare = std::move(prepare)]() -> kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> {
    auto backend = std::make_unique<testing::TestBackend>();
    if (prepare) prepare(*backend);
    if (created) *created = backend.get();
    return std::unique_ptr<shell::NativeBackend>(std::move(backend));
  };
}

shell::AppManifest offline_manifest() {
  shell::AppManifest manifest = manifest::build_app_manifest(manifest::connection_screen_bundle());
  // Update checks fail at once instead of reaching out to the real service.
  manifest.configuration.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({closed_feed_endpoint});
  return manifest;
}

TestProgram::TestProgram(Options options) {
  use_private_config_folder();
  // Only a missing manifest builder is replaced, so a test that passes its own keeps that
  // builder's update settings.
  if (!options.hooks.build_manifest) options.hooks.build_manifest = &offline_manifest;
  // The factory fills backend_ when it runs; every later use of backend_ in this class depends on
  // that.
  app_.emplace(build_program(test_backend_factory(&backend_, options.prepare), options.hooks));
  handle_ = app_->handle();
  if (options.run_setup) {
    auto done = app_->run_setup();
    if (!done) ADD_FAILURE() << "the setup step failed: " << done.error().message;
    // No event loop runs here, so the jobs setup posted are run by hand before the test starts.
    backend_->run_pending();
  }
}

TestProgram::~TestProgram() {
  // The fixture's handle is dropped before the app is destroyed, so the app is not torn down while
  // this object still holds a handle to it.
  handle_ = {};
  app_.reset();
}

PageAnswer TestProgram::call(const std::string& label, const std::string& command, const std::string& args) {
  // The slot is shared with the reply callback, so a reply that arrives after a timed-out wait
  // still writes to live memory.
  auto answer = std::make_shared<std::optional<PageAnswer>>();
  backend_->page_call(label, command, args,
                      [answer](kelo::Result<std::string, std::string> reply) { *answer = std::move(reply); });
  if (!drain_until([&] { return answer->has_value(); })) {
    ADD_FAILURE() << "the call of " << command << " from " << label << " was not answered";
    // A timeout marks the test failed but lets it go on, with an error answer in place of a reply.
    return kelo::unexpected(std::string("<no answer>"));
  }
  return std::move(**answer);
}

void TestProgram::open_workspace() {
  // The count is taken before the retry, so the final wait asks for exactly one more sleeping
  // thread than existed before.
  const std::size_t sleeping = backend_->sleeping_threads();
  auto answer = retry();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(drain_until([&] { return window("workspace") != nullptr; }));
  // The observer job was posted after the creation; draining once more runs it.
  backend_->run_pending();
  ASSERT_TRUE(backend_->wait_for_sleepers(sleeping + 1));
}

bool TestProgram::finish_update_check(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto& state = this->state();
  // Answering a box can let the check go on and show another one, so each pass drains until the
  // check ends or an unanswered box appears, then answers every open box with a default
  // MessageAnswer.
  while (state.update_check_running.load()) {
    // The time left is computed again on each pass, so timeout bounds the whole wait and not each
    // drain.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    (void)drain_until(
        [&] {
          if (!state.update_check_running.load()) return true;
          for (const auto& box : backend_->boxes()) {
            if (!box.answered) return true;
          }
          return false;
        },
        left);
    for (std::size_t i = 0; i < backend_->boxes().size(); ++i) {
      if (!backend_->boxes()[i].answered) backend_->answer_box(i, shell::MessageAnswer{});
    }
  }
  return true;
}

bool TestProgram::drain_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  return backend_->run_until(done, timeout);
}

void TestProgram::settle(std::chrono::milliseconds time) const {
  (void)backend_->run_until([] { return false; }, time);
}

struct RuntimeBlocker::Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
};

RuntimeBlocker::RuntimeBlocker(const shell::ShellHandle& handle) : gate_(std::make_shared<Gate>()) {
  // More blockers than the runtime has workers; the rest queue ahead of any
  // task spawned later.
  constexpr int blockers = 64;
  // The runtime is started first, so that the blocking tasks have workers to occupy.
  shell::ensure_async_runtime(handle);
  for (int i = 0; i < blockers; ++i) {
    (void)shell::spawn_task(handle, [gate = gate_] {
      std::unique_lock<std::mutex> lock(gate->mutex);
      // The predicate form also covers a release that happened before this task began waiting.
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
}

// Releasing on destruction keeps workers from staying blocked after the test scope ends; a second
// release only sets open again.
RuntimeBlocker::~RuntimeBlocker() { release(); }

void RuntimeBlocker::release() {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    // open is set under the lock, so a task between its predicate check and its wait cannot miss
    // the notification.
    gate_->open = true;
  }
  gate_->cv.notify_all();
}

void wait_for_runtime_idle(const shell::ShellHandle& handle) {
  shell::ensure_async_runtime(handle);
  std::vector<runtime::TaskHandle> tasks;
  // Each empty task starts only when a worker is free, so waiting for all 64 means the tasks
  // queued before them have been taken up.
  for (int i = 0; i < 64; ++i) tasks.push_back(shell::spawn_task(handle, [] {}));
  for (const auto& task : tasks) task.wait();
}

}  // namespace kelo::app::test
