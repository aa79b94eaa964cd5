#pragma once

// The hot-folder session's files written apart from the window thread. Each save is an atomic
// JSON write with two fsyncs (some milliseconds on a quiet disk, a second and more on a busy
// one), and the session saves its history after every event and its runtime state after every
// batch of the intake and every auto-RIP request: on the window thread those writes held the
// window. The window thread hands over a copy of what to write; a thread of the writer's own
// writes it. A file handed over again while its older copy still waits is written once, with
// the newest copy; different files are written in the order they were first handed over.
//
// A write that fails (a full disk, a folder that became read-only) is tried again by the writer
// itself, every retry interval, with the newest copy handed over, until one is written: the file
// catches up once the disk takes writes again, without anything else happening. The failure is
// said once (`failed`) and its end once (`recovered`), not at every try.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ryn {

class HotFolderStoreWriter {
 public:
  // As the workspace's own saves are tried again.
  static constexpr std::chrono::milliseconds kDefaultRetry{3000};

  explicit HotFolderStoreWriter(std::chrono::milliseconds retry = kDefaultRetry) : retry_(retry) {}
  // Writes what waits (a failing file is tried once more), then ends the thread.
  ~HotFolderStoreWriter();
  HotFolderStoreWriter(const HotFolderStoreWriter&) = delete;
  HotFolderStoreWriter& operator=(const HotFolderStoreWriter&) = delete;

  // `write` runs on the writer's thread and says whether the file was written. `failed` runs
  // there after the first write of the file that was not (once until one is); `recovered` after
  // the write that ends such a run of failures. `file` names the file: a later copy of it
  // replaces one that has not been written yet, and one waiting for its retry.
  void submit(const std::string& file, std::function<bool()> write, std::function<void()> failed,
              std::function<void()> recovered = {});
  // A copy whose write just failed on another thread, said there: it waits for its retry as if
  // this writer had failed to write it.
  void retry(const std::string& file, std::function<bool()> write, std::function<void()> failed,
             std::function<void()> recovered);
  // Waits until everything handed over so far has been tried once (a failing file goes on
  // waiting for its retry).
  void flush();
  // True while the last write of `file` failed (it waits for its retry).
  bool failing(const std::string& file);
  // True while a copy of `file` waits for its retry, not for a write already due.
  bool retry_waits(const std::string& file);

 private:
  struct Job {
    std::function<bool()> write;
    std::function<void()> failed;
    std::function<void()> recovered;
  };
  void run();
  // Takes the job of `file` off the waiting list and writes it; the lock is released meanwhile.
  void write_one(std::unique_lock<std::mutex>& lock, const std::string& file);

  const std::chrono::milliseconds retry_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<std::string, Job> waiting_;
  std::vector<std::string> order_;  // the waiting files, first handed over first
  // Files whose last write failed, with their copy and when it is tried again; a newer copy
  // handed over moves the file back to `waiting_`.
  std::map<std::string, std::pair<Job, std::chrono::steady_clock::time_point>> retrying_;
  std::set<std::string> failing_;
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;  // started with the first file handed over
};

}  // namespace ryn
