#pragma once

// Writes direct_print_queue.json on a thread of its own. The GUI thread hands over the queue as it
// stands (what the file is to hold); the worker of a running print job tells, as the printer's
// frames come, how many of its passes the printer has accepted and whether it has confirmed the
// job's end. Each of these reaches the file within about kPassWriteInterval, whatever the GUI
// thread does: passes arriving faster share one write, the job's end is written at once. A
// program killed in the middle of a job therefore comes back with the count the wire had.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/latest_state_writer.h"

namespace ryn::gui::runtime {

// What the running print job has reached at the printer, as its worker learns it.
struct DirectPrintRunMark {
  std::string item_id;  // empty: no print job runs
  bool job_start_sent = false;  // its frames are about to go: the printer may begin it from now
  bool job_started = false;  // the printer accepted its JobStart: its sheet may be partly printed
  std::uint32_t passes_accepted = 0;
  std::uint32_t passes_total = 0;
  bool job_end_confirmed = false;
};

// The queue as the GUI thread handed it over (direct_print_queue_file.cpp makes and reads it).
struct DirectPrintSavedQueue;

// Writes the queue with the running job as `mark` has it (direct_print_queue_file.cpp); false with
// the reason when the file was not written.
bool write_saved_direct_print_queue(const DirectPrintSavedQueue& queue, const DirectPrintRunMark& mark,
                                    std::string& error);
// The queue holds print item `item_id` as the running job (the run's mark applies to it).
bool saved_queue_holds_run(const DirectPrintSavedQueue& queue, const std::string& item_id);

// At most one write of accepted passes in this interval; the first after a quiet spell goes at once.
inline constexpr std::chrono::milliseconds kPassWriteInterval{100};
// The longest the job's worker waits for its start to be on record before it sends the first
// pass: a disk that takes longer does not stop the job (the record follows as it can).
inline constexpr std::chrono::milliseconds kJobStartRecordWait{5000};
// The longest a job waits for its start to be on record before any of its frames: past it the job
// does not start.
inline constexpr std::chrono::milliseconds kJobStartGateWait{30000};

class DirectPrintQueueWriter {
 public:
  using Log = std::function<void(const std::string& line)>;
  explicit DirectPrintQueueWriter(Log log);
  DirectPrintQueueWriter(const DirectPrintQueueWriter&) = delete;
  DirectPrintQueueWriter& operator=(const DirectPrintQueueWriter&) = delete;

  // GUI thread: the queue to write from now on.
  void hand_over(std::shared_ptr<const DirectPrintSavedQueue> queue);
  // GUI thread, when the run takes a print item: its mark starts from nothing.
  void begin_run(const std::string& item_id);
  // Any thread (the worker's progress callback): what the running job has reached; a write
  // follows when that is more than the file holds. The job's start (the printer accepted its
  // JobStart) and its end are written at once; for the start the call returns only once the
  // file holds it (or its write failed, or kJobStartRecordWait passed), so that no pass reaches
  // the printer before the record says the sheet may be partly printed.
  void take_progress(bool job_started, std::uint32_t passes_accepted, std::uint32_t passes_total,
                     bool job_end_confirmed);
  // The job's thread, before any frame of the job goes: notes that the job starts and waits for
  // the file to hold it. Empty when it does; else why not (the write failed, the queue as handed
  // over does not hold the job, or no write came within kJobStartGateWait), and the job must not
  // start: a start after a kill would not know that the printer may have begun it.
  std::string record_job_start();
  DirectPrintRunMark mark() const;
  // Returns once everything handed over or marked so far is written (or its write failed).
  void wait();
  std::uint64_t writes() const;
  // Runs on the writer's thread in each write once it has taken what it writes, before the file
  // is written: a test hands over what comes while a write is under way.
  void set_write_hook_for_testing(std::function<void()> hook);

 private:
  void submit();
  void write_due();

  mutable std::mutex mutex_;
  std::condition_variable written_;  // written_version_ moved
  Log log_;
  std::shared_ptr<const DirectPrintSavedQueue> queue_;
  DirectPrintRunMark mark_;
  std::uint64_t version_ = 0;  // of queue_ and mark_ together
  std::uint64_t written_version_ = 0;
  // The last write's outcome: why it failed (empty when written), and whether the queue it wrote
  // held the running job with its mark.
  std::string last_failure_;
  bool last_write_held_run_ = false;
  // A job's start waits for its write: that write's failure is the job's refusal to say (its own
  // words), not a line of the writer's.
  bool start_waits_ = false;
  bool urgent_ = false;  // the job's end waits for no interval
  std::chrono::steady_clock::time_point last_write_{};
  std::string failure_said_;
  std::uint64_t writes_ = 0;
  std::function<void()> write_hook_;
  LatestStateWriter writer_;  // last: its thread ends before the members it reads
};

}  // namespace ryn::gui::runtime
