/*
 * Runs queued closures on a fixed pool of threads that share one mutex-guarded deque. spawn_task
 * pairs each closure with a shared State that the returned TaskHandle reads. A worker pops a pair,
 * runs the closure outside the lock, records completion and any error on the State, and then
 * lowers running_ so wait_until_idle can see the pool empty. The destructor sets stopping_ and
 * joins the workers, which first drain every task still queued.
 */
#include "platform/runtime/async_runtime.h"

#include <cstdio>
#include <exception>

namespace kelo::runtime {

namespace {
// Set once per worker thread and never cleared, so on_worker_thread is true on the workers of
// every runtime.
thread_local bool is_worker = false;
}

void TaskHandle::wait() const {
  // A default-built handle has no state, so it counts as done and wait returns at once.
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool TaskHandle::is_done() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

std::optional<std::string> TaskHandle::stop_reason() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->stopped_with;
}

AsyncRuntime::AsyncRuntime(std::size_t workers) {
  // A request for zero workers is raised to one, so queued tasks always have a thread to run them.
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_main(); });
}

AsyncRuntime::~AsyncRuntime() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

TaskHandle AsyncRuntime::spawn_task(std::function<void()> task) {
  auto state = std::make_shared<TaskHandle::State>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(std::move(task), state);
  }
  wake_.notify_one();
  return TaskHandle(state);
}

bool AsyncRuntime::wait_until_idle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, bound, [&] { return queue_.empty() && running_ == 0; });
}

bool AsyncRuntime::on_worker_thread() noexcept { return is_worker; }

void AsyncRuntime::worker_main() {
  is_worker = true;
  for (;;) {
    std::function<void()> task;
    std::shared_ptr<TaskHandle::State> state;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The queue is found empty here only when stopping_ is set; during shutdown, a queue that
      // still holds tasks is drained first.
      if (queue_.empty()) return;
      task = std::move(queue_.front().first);
      state = std::move(queue_.front().second);
      queue_.pop_front();
      // running_ is raised in the same locked step as the pop, so wait_until_idle never sees an
      // empty queue while a popped task is not yet counted.
      ++running_;
    }
    std::optional<std::string> stopped;
    try {
      task();
    } catch (const std::exception& e) {
      stopped = e.what();
    } catch (...) {
      stopped = "unknown error";
    }
    task = nullptr;  // release what the task captured before reporting its end
    if (stopped) std::fprintf(stderr, "task stopped: %s\n", stopped->c_str());
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->stopped_with = std::move(stopped);
    }
    state->done_cv.notify_all();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The count drops only after the handle is marked done, so once idle is seen, every handle
      // of a finished task reports done.
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace kelo::runtime
