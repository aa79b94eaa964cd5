#pragma once

// Writes a file's latest state on a thread of its own, one write at a time. A caller hands over a
// job that holds a copy of the state and writes it (atomically, so that a kill leaves the old or
// the new file whole); a job not yet started is replaced by a newer one, so the file always ends
// at the last state handed over while the caller never waits for a write. wait() waits until the
// last job handed over has run; the destructor runs the job still waiting and then stops.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ryn {

class LatestStateWriter {
 public:
  // Runs on the writer's thread and reports its own failure (an exception it lets out is
  // swallowed: the writer goes on).
  using Job = std::function<void()>;

  LatestStateWriter() = default;
  ~LatestStateWriter();
  LatestStateWriter(const LatestStateWriter&) = delete;
  LatestStateWriter& operator=(const LatestStateWriter&) = delete;

  // Hands over the newest state; a job handed over earlier and not yet started never runs.
  // `written`, when given, runs on the writer's thread once a job that stands for this one has
  // run: this one, or a newer one that replaced it (which holds this state and more).
  void submit(Job job, std::function<void()> written = {});
  // Returns once every job handed over so far has run or been replaced by one that has run.
  void wait();
  // How many jobs ran (replaced jobs do not count).
  std::uint64_t runs() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Job pending_;
  std::vector<std::function<void()>> pending_written_;  // for the jobs pending_ stands for
  std::uint64_t submitted_ = 0;  // jobs handed over
  std::uint64_t finished_ = 0;   // the submitted_ count that the last finished job stood for
  std::uint64_t runs_ = 0;
  bool stop_ = false;
  std::thread thread_;  // started by the first submit
};

}  // namespace ryn
