/*
 * One mutex guards the single pending job, its callbacks and the counters. submit() overwrites the
 * job and raises submitted_. run() takes the job, works unlocked, then publishes the count it
 * stood for as finished_, which wait() watches.
 */
#include "core/latest_state_writer.h"

#include <utility>

namespace ryn {

LatestStateWriter::~LatestStateWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which run() needs to see stop_ and return.
  if (thread_.joinable()) thread_.join();
}

void LatestStateWriter::submit(Job job, std::function<void()> written) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(job);
    if (written) pending_written_.push_back(std::move(written));
    ++submitted_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void LatestStateWriter::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t wanted = submitted_;
  done_.wait(lock, [&] { return finished_ >= wanted; });
}

std::uint64_t LatestStateWriter::runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_;
}

void LatestStateWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The job waiting is written even when the writer is stopping: the last state is never lost.
    wake_.wait(lock, [&] { return pending_ || stop_; });
    if (!pending_) return;
    Job job = std::move(pending_);
    pending_ = nullptr;
    std::vector<std::function<void()>> written = std::move(pending_written_);
    pending_written_.clear();
    // Three submissions before one pickup give 3, so this single run satisfies waits for 1, 2 and
    // 3.
    const std::uint64_t stands_for = submitted_;
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    for (std::function<void()>& call : written) {
      try {
        call();
      } catch (...) {
      }
    }
    written.clear();
    lock.lock();
    ++runs_;
    // Set after the callbacks, so wait() covers them too; wait() called from a job or callback
    // would never return.
    finished_ = stands_for;
    done_.notify_all();
  }
}

}  // namespace ryn
