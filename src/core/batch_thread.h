#pragma once

// Batches of work run apart from the thread that hands them over (the window's), one at a time
// and in the order handed over, on a thread of their own that the first batch starts. A batch
// holds what it works on and reports its own outcome (its log lines, its results for a later
// poll). A test may hold the batches back to look at what waits. The destructor runs every batch
// still waiting, whatever the hold (their work is due: a removal's deletions), then stops; an
// owner whose batches use its members declares the BatchThread after them, so that it stops
// first.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ryn {

class BatchThread {
 public:
  using Batch = std::function<void()>;

  BatchThread() = default;
  ~BatchThread();
  BatchThread(const BatchThread&) = delete;
  BatchThread& operator=(const BatchThread&) = delete;

  // Hands a batch over and returns at once.
  void submit(Batch batch);
  // Releases a hold and returns once every batch handed over so far has run.
  void wait();
  // Batches handed over and not yet run to their end.
  std::size_t pending() const;
  // While held no batch starts (one running goes on to its end); release lets them run.
  void hold(bool held);

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Batch> queue_;
  bool running_ = false;  // a batch is being run
  bool held_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ryn
