#pragma once

// The render service's worker processes (private to this folder): a few workers side by side,
// each serving one request at a time, started on demand and kept with the document they last
// opened, so that further pages of a file go to the worker that has it open. No lock is held
// while a worker renders: documents render independently of each other.
//
// A worker that dies, runs out of its limits or stops answering becomes a failure naming the
// page and the cause; the caller goes on and the next request starts a fresh worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/pdf/pdf_render_wire.h"

namespace ryn::pdf_detail {

// Why a request ended without the worker's answer.
enum class PdfWorkerLoss {
  stopped,   // the program is ending (not a failure of the file)
  crashed,   // the worker died by a signal
  killed,    // SIGKILL that the pool did not send: ended from outside (another program, the
             // system's out-of-memory killer); not the file's doing
  time,      // past its processor-time limit
  memory,    // its memory ran out within its limit
  stalled,   // no processor time used for the stall time while an answer was awaited
  ended,     // it ended, or spoke out of turn, without answering
  no_start,  // it could not be started
};

class PdfWorkerFailure : public std::runtime_error {
 public:
  PdfWorkerFailure(PdfWorkerLoss loss, const std::string& text)
      : std::runtime_error(text), loss_(loss) {}
  PdfWorkerLoss loss() const { return loss_; }

 private:
  PdfWorkerLoss loss_;
};

struct PdfWorkerPoolOptions {
  // The worker's program and arguments; the descriptor's number is added last.
  std::vector<std::string> command;
  std::size_t max_workers = 3;
  // A worker that uses no processor time for this long while an answer is awaited has hung
  // (it sleeps or waits on something that never comes). Only such a worker: one that works,
  // however slowly on a busy machine, is left to its processor-time limit.
  double stall_seconds = 30.0;
  // A worker that has waited idle this long ends, and with it the document it kept open and the
  // memory it holds (a worker holds its document's bytes whole); the next request starts a
  // fresh one. 0: idle workers stay until end_idle().
  double idle_seconds = 30.0;
};

class PdfWorkerPool {
 public:
  explicit PdfWorkerPool(PdfWorkerPoolOptions options);
  ~PdfWorkerPool();
  PdfWorkerPool(const PdfWorkerPool&) = delete;
  PdfWorkerPool& operator=(const PdfWorkerPool&) = delete;

  // The worker's answer (which may itself be a failure in the renderer's words), or throws
  // PdfWorkerFailure. Any thread; requests of several threads run side by side. A request whose
  // worker was ended from outside is run once more in another worker.
  PdfWorkerAnswer run(const PdfWorkerRequest& request);

  // Kills every worker at once: requests running end with PdfWorkerLoss::stopped, and so does
  // every later one. Cannot be undone.
  void stop();
  bool stopped() const { return stopped_.load(); }

  // Ends the workers that wait idle: the next requests start fresh ones, with the limits the
  // process has then. A worker that serves a request is left to it. (Those idle past
  // options.idle_seconds end anyway, by the pool's own thread, started with the first worker.)
  void end_idle();

  // Process ids of the workers alive now (tests).
  std::vector<int> worker_pids() const;
  // Requests waiting for a worker now (tests).
  std::size_t waiting() const;

 private:
  struct Worker;
  Worker* acquire(const std::string& path, bool probe);
  void release(Worker* worker, bool alive, const std::string& path);
  std::unique_ptr<Worker> spawn();
  PdfWorkerAnswer run_once(const PdfWorkerRequest& request);
  PdfWorkerAnswer exchange(Worker& worker, const PdfWorkerRequest& request);
  // Waits for the worker once, killing it unless it has ended; its wait status. With gone (its
  // end of the socket closed: it is ending), it is given a moment to end by itself first, so
  // that what ended it is known.
  int finish(Worker& worker, bool gone);
  // The idle workers' thread: ends each once idle_seconds have passed since its last answer.
  void end_workers_left_idle();
  void start_idle_thread_locked();

  PdfWorkerPoolOptions options_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t waiting_ = 0;
  std::condition_variable idle_changed_;  // a worker became idle, or the pool stops
  std::unique_ptr<std::thread> idle_thread_;
  int idle_thread_pid_ = 0;  // the process that started it (a forked child has no such thread)
};

// The words of a lost request: "PdfRenderer(Poppler): PDF page N is refused: " and the cause.
std::string pdf_worker_loss_text(PdfWorkerLoss loss, std::uint32_t page_index, double cpu_seconds,
                                 std::uint64_t memory_bytes, int detail);

}  // namespace ryn::pdf_detail
