#include "core/batch_thread.h"

#include <exception>
#include <utility>

#include "core/logger.h"

namespace ryn {

BatchThread::~BatchThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    held_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BatchThread::submit(Batch batch) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(batch));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void BatchThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = false;
  wake_.notify_all();
  idle_.wait(lock, [this] { return queue_.empty() && !running_; });
}

std::size_t BatchThread::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + (running_ ? 1 : 0);
}

void BatchThread::hold(bool held) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

void BatchThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
    if (queue_.empty()) return;  // stopping, nothing left
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    // A batch reports its own failures; one that throws all the same is said, and the batches
    // after it still run.
    try {
      batch();
    } catch (const std::exception& ex) {
      Logger::error("A background batch failed: ", ex.what());
    } catch (...) {
      Logger::error("A background batch failed.");
    }
    batch = nullptr;  // what it held goes before the next starts
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

}  // namespace ryn
