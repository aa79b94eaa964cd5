#pragma once

// The hot-folder session's files written apart from the window thread. Each save is an atomic
// JSON write with two fsyncs (some milliseconds on a quiet disk, a second and more on a busy
// one), and the session saves its history after every event and its runtime state after every
// batch of the intake and every auto-RIP request: on the window thread those writes held the
// window. The window thread hands over a copy of what to write; a thread of the writer's own
// writes it. A file handed over again while its older copy still waits is written once, with
// the newest copy; different files are written in the order they were first handed over.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ryn {

class HotFolderStoreWriter {
 public:
  HotFolderStoreWriter() = default;
  // Writes what waits, then ends the thread.
  ~HotFolderStoreWriter();
  HotFolderStoreWriter(const HotFolderStoreWriter&) = delete;
  HotFolderStoreWriter& operator=(const HotFolderStoreWriter&) = delete;

  // `write` runs on the writer's thread and says whether the file was written; `failed` runs
  // there after a write that was not. `file` names the file: a later copy of it replaces one
  // that has not been written yet.
  void submit(const std::string& file, std::function<bool()> write, std::function<void()> failed);
  // Waits until everything handed over so far is written.
  void flush();

 private:
  struct Job {
    std::function<bool()> write;
    std::function<void()> failed;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<std::string, Job> waiting_;
  std::vector<std::string> order_;  // the waiting files, first handed over first
  bool writing_ = false;
  bool stop_ = false;
  std::thread thread_;  // started with the first file handed over
};

}  // namespace ryn
