#include "hotfolder/hot_folder_store_writer.h"

#include <utility>

namespace ryn {

HotFolderStoreWriter::~HotFolderStoreWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HotFolderStoreWriter::submit(const std::string& file, std::function<bool()> write,
                                  std::function<void()> failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [job, added] =
        waiting_.insert_or_assign(file, Job{std::move(write), std::move(failed)});
    (void)job;
    if (added) order_.push_back(file);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void HotFolderStoreWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return waiting_.empty() && !writing_; });
}

void HotFolderStoreWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopped, and everything written
    const std::string file = order_.front();
    order_.erase(order_.begin());
    Job job = std::move(waiting_.at(file));
    waiting_.erase(file);
    writing_ = true;
    lock.unlock();
    bool written = false;
    try {
      written = job.write && job.write();
    } catch (...) {
      written = false;
    }
    if (!written && job.failed) job.failed();
    job = Job{};
    lock.lock();
    writing_ = false;
    done_.notify_all();
  }
}

}  // namespace ryn
