#include "rip/engine/row_loops.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace ryn::row_loop_detail {
namespace {

// One loop in progress: its chunks are claimed by number, its caller waits until all are done.
struct Job {
  void (*run)(void*, std::uint32_t) = nullptr;
  void* context = nullptr;
  std::uint32_t chunks = 0;
  std::atomic<std::uint32_t> next{0};  // the next chunk to claim
  std::uint32_t done = 0;              // chunks returned (under the workers' mutex)
  std::condition_variable finished;
};

// The row workers of the process: started as loops ask for them (one fewer than the most chunks
// a loop asked for, at most 63) and kept. Several loops may run at once (the channels of a
// strip); a free worker takes a chunk of the oldest loop that has one left.
class RowWorkers {
 public:
  // One set per owner. Never destroyed: workers may still wait for work when the process exits.
  static RowWorkers& instance(RowLoopOwner owner) {
    static RowWorkers* const sets[3] = {new RowWorkers(), new RowWorkers(), new RowWorkers()};
    return *sets[static_cast<std::uint32_t>(owner)];
  }

  void run(std::uint32_t chunks, void (*run)(void*, std::uint32_t), void* context) {
    Job job;
    job.run = run;
    job.context = context;
    job.chunks = chunks;
    std::uint32_t idle = 0;
    {
      std::lock_guard lock(mutex_);
      grow(std::min<std::uint32_t>(chunks - 1, kMaxWorkers));
      jobs_.push_back(&job);
      idle = idle_;
    }
    for (std::uint32_t i = 0; i < std::min(idle, chunks - 1); ++i) wake_.notify_one();
    // The caller's share: whatever no worker has claimed yet.
    for (std::uint32_t k = job.next.fetch_add(1); k < chunks; k = job.next.fetch_add(1)) {
      run(context, k);
      std::lock_guard lock(mutex_);
      ++job.done;
    }
    std::unique_lock lock(mutex_);
    // Every chunk is claimed: no worker looks at the job again, and those running one of its
    // chunks report here before the job (on this stack) goes away.
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    job.finished.wait(lock, [&] { return job.done == job.chunks; });
  }

 private:
  static constexpr std::uint32_t kMaxWorkers = 63;

  // Starts workers up to `count`; a thread that cannot start leaves the loops to fewer workers.
  void grow(std::uint32_t count) {
    while (started_ < count) {
      try {
        std::thread(&RowWorkers::work, this).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++started_;
    }
  }

  void work() {
    const ScopedWorkerThreadPriority below_normal;  // for the worker's life
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      std::uint32_t k = 0;
      // Claimed under the mutex, so the job is still listed and alive when a chunk is taken.
      for (Job* j : jobs_) {
        if (j->next.load() >= j->chunks) continue;
        k = j->next.fetch_add(1);
        if (k < j->chunks) {
          job = j;
          break;
        }
      }
      if (job == nullptr) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        continue;
      }
      lock.unlock();
      job->run(job->context, k);
      lock.lock();
      if (++job->done == job->chunks) job->finished.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job*> jobs_;
  std::uint32_t started_ = 0;
  std::uint32_t idle_ = 0;
};

}  // namespace

void run_chunks(std::uint32_t chunks, void (*run)(void*, std::uint32_t), void* context,
                RowLoopOwner owner) {
  if (chunks == 0) return;
  if (chunks == 1) {
    run(context, 0);
    return;
  }
  RowWorkers::instance(owner).run(chunks, run, context);
}

}  // namespace ryn::row_loop_detail
