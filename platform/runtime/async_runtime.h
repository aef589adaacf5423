// The async runtime: a small pool of worker threads that runs tasks off the
// event-loop thread. A task that stops on an error unwinds alone: the stop is
// kept as the task's result and the other tasks and the program go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelo::runtime {

// What spawning yields. Dropping it neither waits for nor cancels the task.
class TaskHandle {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<std::string> stopped_with;  // set when the task unwound on an error
  };

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Blocks until the task ended; for tests and shutdown only.
  void wait() const;
  [[nodiscard]] bool is_done() const;
  // The error the task stopped on, if it did.
  [[nodiscard]] std::optional<std::string> stop_reason() const;

 private:
  std::shared_ptr<State> state_;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(std::size_t workers);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Queues `task`; any thread may call it.
  TaskHandle spawn_task(std::function<void()> task);

  // Waits until no task is queued or running; false when `bound` passed first.
  [[nodiscard]] bool wait_until_idle(std::chrono::milliseconds bound);

  // True on a worker thread of any runtime.
  static bool on_worker_thread() noexcept;

 private:
  void worker_main();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>, std::shared_ptr<TaskHandle::State>>> queue_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kelo::runtime
