#include "core/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace ryn {
namespace {

// Below-normal priority for background workers: a nice value a few steps above the creator's, the
// same step ScopedWorkerThreadPriority (settings, a layer above) takes from normal. Tasks that open
// that scope inside a worker find the thread already below normal and leave it. The thread ends
// with the pool, so nothing needs restoring.
void lower_current_thread_priority() {
  const pid_t tid = ::gettid();
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0 || current >= 19) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(current + 5, 19));
}

}  // namespace

ThreadPool::ThreadPool(std::size_t thread_count, int priority) : state_(std::make_shared<State>()) {
  if (thread_count == 0) {
    thread_count = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }
  state_->priority = priority;
  thread_count_ = thread_count;
  workers_.reserve(thread_count);
  for (std::size_t i = 0; i < thread_count; ++i) {
    workers_.emplace_back(&ThreadPool::worker_loop, state_);
    worker_ids_.push_back(workers_.back().get_id());
  }
}

ThreadPool::~ThreadPool() {
  if (is_worker_thread()) {
    // Destroyed by one of its own tasks: joining would deadlock, so the workers finish alone.
    request_stop_from_worker();
    for (auto& t : workers_) {
      if (t.joinable()) t.detach();
    }
    return;
  }
  shutdown(false);
}

bool ThreadPool::is_worker_thread() const {
  const auto self = std::this_thread::get_id();
  return std::find(worker_ids_.begin(), worker_ids_.end(), self) != worker_ids_.end();
}

void ThreadPool::shutdown(bool discard_pending) {
  if (is_worker_thread()) {
    throw std::logic_error(
        "ThreadPool::shutdown cannot be called from a worker thread; use request_stop_from_worker");
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (discard_pending) dropped.swap(state_->queue);
    state_->stop = true;
  }
  state_->cv.notify_all();
  dropped.clear();  // destroyed outside the lock: their futures report a broken promise
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::request_stop_from_worker() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->cv.notify_all();
}

void ThreadPool::worker_loop(std::shared_ptr<State> state) {
  if (state->priority == 1) lower_current_thread_priority();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stop || !state->queue.empty(); });
      if (state->queue.empty()) return;  // stop set and nothing left
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    task();
  }
}

void run_worker_threads(std::size_t count, const std::function<void(std::size_t worker)>& body) {
  std::vector<std::future<void>> tasks;
  tasks.reserve(count);
  for (std::size_t w = 0; w < count; ++w) tasks.push_back(std::async(std::launch::async, body, w));
  // Every worker ends before an exception of one of them leaves the call.
  for (std::future<void>& task : tasks) task.wait();
  for (std::future<void>& task : tasks) task.get();
}

}  // namespace ryn
