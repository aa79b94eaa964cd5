#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ryn {

// Fixed pool of worker threads running queued tasks in queue order. submit returns a future that
// receives the task's result or exception; after shutdown submit throws
// std::runtime_error("ThreadPool stopped") and queues nothing.
class ThreadPool {
 public:
  // thread_count 0: the hardware thread count (at least 1). priority 1: workers run at lowered
  // priority (higher nice value); any other value leaves them as created.
  explicit ThreadPool(std::size_t thread_count = 0, int priority = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::shared_ptr<State> state = state_;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    std::future<R> future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->stop) throw std::runtime_error("ThreadPool stopped");
      state->queue.emplace_back([packaged]() { (*packaged)(); });
    }
    state->cv.notify_one();
    return future;
  }

  // Sets the stop flag (dropping queued tasks first when discard_pending), wakes the workers and
  // joins them; queued tasks run before the workers end. A second call returns at once. From a
  // worker thread it throws std::logic_error.
  void shutdown(bool discard_pending = false);
  // For a task that must end its own pool: sets the stop flag without joining.
  void request_stop_from_worker();

  std::size_t thread_count() const { return thread_count_; }
  bool is_worker_thread() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    int priority = 0;
  };
  static void worker_loop(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> worker_ids_;
  std::size_t thread_count_ = 0;
};

// Runs body(0) .. body(count - 1), each on a thread of its own started for the call, and returns
// when every one has ended; then the first exception a body threw (by worker index) is rethrown.
// For work split between a known number of workers that each claim their share.
void run_worker_threads(std::size_t count, const std::function<void(std::size_t worker)>& body);

}  // namespace ryn
