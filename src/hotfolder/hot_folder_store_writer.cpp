/*
 * Runs file saves on one background thread, which the first submit() or retry() starts and the
 * destructor joins. Callers leave jobs under mutex_, keyed by file; run() takes them in order_ and
 * hands each to write_one(), which runs the callbacks with the lock released. A failed job moves
 * to retrying_ with a due time, and run() brings it back from there. A file has at most one copy
 * in waiting_ and retrying_ together.
 */
#include "hotfolder/hot_folder_store_writer.h"

#include <utility>

namespace ryn {

HotFolderStoreWriter::~HotFolderStoreWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined with the lock released, since run() needs the mutex to finish. The callbacks run until
  // this returns, so whatever they use must outlive the writer.
  if (thread_.joinable()) thread_.join();
}

void HotFolderStoreWriter::submit(const std::string& file, std::function<bool()> write,
                                  std::function<void()> failed,
                                  std::function<void()> recovered) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retrying_.erase(file);  // the newer copy is written instead, now
    const auto [job, added] = waiting_.insert_or_assign(
        file, Job{std::move(write), std::move(failed), std::move(recovered)});
    (void)job;
    // A file already waiting keeps its place: A, B, A handed over gives the order A, B, with A's
    // second copy written.
    if (added) order_.push_back(file);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void HotFolderStoreWriter::retry(const std::string& file, std::function<bool()> write,
                                 std::function<void()> failed, std::function<void()> recovered) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Marked as failing beforehand, so that write_one() does not call `failed` again but does call
    // `recovered` on success.
    failing_.insert(file);
    if (waiting_.count(file) == 0) {
      retrying_.insert_or_assign(
          file, std::make_pair(Job{std::move(write), std::move(failed), std::move(recovered)},
                               std::chrono::steady_clock::now() + retry_));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void HotFolderStoreWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // writing_ is needed because write_one() empties waiting_ before the write has run. A callback
  // must not call this: it would wait for itself.
  done_.wait(lock, [this] { return waiting_.empty() && !writing_; });
}

bool HotFolderStoreWriter::failing(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  return failing_.count(file) != 0;
}

bool HotFolderStoreWriter::retry_waits(const std::string& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  return retrying_.count(file) != 0;
}

void HotFolderStoreWriter::write_one(std::unique_lock<std::mutex>& lock, const std::string& file) {
  Job job = std::move(waiting_.at(file));
  waiting_.erase(file);
  writing_ = true;
  // The state before this try decides the callbacks: two failures and then a success call
  // `failed`, nothing, `recovered`.
  const bool was_failing = failing_.count(file) != 0;
  lock.unlock();
  bool written = false;
  try {
    written = job.write && job.write();
  } catch (...) {
    written = false;
  }
  if (!written && !was_failing && job.failed) job.failed();
  if (written && was_failing && job.recovered) job.recovered();
  lock.lock();
  writing_ = false;
  if (written) {
    failing_.erase(file);
  } else {
    failing_.insert(file);
    // Unless a newer copy came meanwhile, this one is tried again after the interval.
    if (waiting_.count(file) == 0) {
      retrying_.insert_or_assign(file,
                                 std::make_pair(std::move(job), std::chrono::steady_clock::now() + retry_));
    }
  }
  done_.notify_all();
}

void HotFolderStoreWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!waiting_.empty()) {
      const std::string file = order_.front();
      order_.erase(order_.begin());
      write_one(lock, file);
      continue;
    }
    if (stop_) {
      // A last try of each failing file: what it could not write stays as the disk holds it.
      while (!retrying_.empty()) {
        auto it = retrying_.begin();
        const std::string file = it->first;
        Job job = std::move(it->second.first);
        // Erased before the try, so that a failure is not queued again and the loop can end.
        // Neither `failed` nor `recovered` is called here.
        retrying_.erase(it);
        lock.unlock();
        try {
          if (job.write) (void)job.write();
        } catch (...) {
        }
        lock.lock();
      }
      return;
    }
    if (retrying_.empty()) {
      wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      continue;
    }
    auto due = retrying_.begin();
    for (auto it = retrying_.begin(); it != retrying_.end(); ++it) {
      if (it->second.second < due->second.second) due = it;
    }
    // Copied out of the map, because submit() may erase the entry while the wait releases the
    // lock.
    const auto when = due->second.second;
    if (std::chrono::steady_clock::now() < when) {
      wake_.wait_until(lock, when);
      continue;  // looked at again: a newer copy or the stop may have come
    }
    const std::string file = due->first;
    // Not entered in order_: write_one() takes it out again before the lock is released.
    waiting_.emplace(file, std::move(due->second.first));
    retrying_.erase(due);
    write_one(lock, file);
  }
}

}  // namespace ryn
