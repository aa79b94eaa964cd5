#pragma once

// The RIP job coordinator: holds the batch that waits for the pre-RIP check, admits it when the
// check allows RIP, weighs each job, keeps a FIFO of admitted jobs and starts them while fewer
// run than the concurrency limit of the heaviest queued or running job. It forwards worker
// progress to the RIP queue rows and hands finished completions back to the runtime.
//
// It knows nothing of rows, texts or workers: every effect goes through its callback table,
// installed once by the runtime. GUI thread only; the one thing shared with a worker thread is
// the job's RipJobWorkerState. A poll never waits; destroying a running session waits for its
// worker (the future of std::async joins).
//
// Request needs sequence, job_id, row_id, title and weight; GuardResult needs allow_rip and
// update_guard.kind (3: the update check was unavailable).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/background_tasks.h"
#include "runtime/core/runtime_records.h"

namespace ryn::gui::runtime {

// One running job.
template <class Completion, class Weight>
struct ProductGuiRipJobTaskSession {
  using WorkerState = RipJobWorkerState;

  struct ProgressSnapshot {
    int percent = 0;
    std::string operation_text;
  };

  std::uint64_t sequence = 0;
  std::string job_id;
  std::string row_id;
  std::string title;  // the request's title, else its row id
  Weight weight;
  WorkerState worker;
  int last_logged_percent = -1;
  std::string last_logged_text;
  std::future<Completion> completion;

  // False without a future or once its value was taken; a deferred task never counts.
  bool worker_finished() const {
    if (!completion.valid()) return false;
    return completion.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
};

// The quarter a progress percentage is logged at: 100 from 100 on, else max(0, p / 25 * 25). The
// log shows where a RIP stands, not every percent it passes.
inline int rip_progress_log_bucket(int percent) {
  if (percent >= 100) return 100;
  const int bucket = (percent / 25) * 25;
  return bucket < 0 ? 0 : bucket;
}

// The step an operation text names, without its counters: "Compositing strip 3/12" and
// "Compositing strip 4/12" are one step, logged once.
inline std::string rip_progress_step(const std::string& text) {
  std::string step;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    bool counter = false;
    for (std::size_t i = start; i < end; ++i) counter = counter || (text[i] >= '0' && text[i] <= '9');
    if (!counter && end > start) {
      if (!step.empty()) step += ' ';
      step.append(text, start, end - start);
    }
    start = end + 1;
  }
  return step;
}

template <class Request, class Completion, class Weight, class GuardResult>
class ProductGuiRipJobCoordinator {
 public:
  using TaskSession = ProductGuiRipJobTaskSession<Completion, Weight>;
  using WorkerState = typename TaskSession::WorkerState;
  using ProgressSnapshot = typename TaskSession::ProgressSnapshot;

  struct ProgressRowState {
    bool found = false;
    int percent = 0;
    std::string detail;
  };

  // Each may be empty; an empty one is skipped unless noted.
  struct Callbacks {
    std::function<void(std::size_t window_id, const GuardResult&)> on_guard_refused;
    std::function<void(const GuardResult&)> on_update_check_unavailable;
    // An allowed verdict whose update check answered (any kind but "check unavailable").
    std::function<void(const GuardResult&)> on_update_check_answered;
    // Runs on the check's own thread as soon as its verdict can be polled (any thread).
    std::function<void()> on_guard_finished;
    std::function<bool(std::vector<Request>&)> admit_requests;  // empty: admits
    std::function<void(bool more_waiting)> on_requests_queued;
    std::function<Weight(const Request&)> estimate_weight;  // empty: the request's weight stays
    std::function<bool(const Weight&, const Weight&)> is_heavier;
    std::function<unsigned(const Weight& heaviest)> concurrency_limit;  // empty: 1
    std::function<void(const Request&)> on_job_queued;
    std::function<void(const Request&)> on_job_started;
    std::function<std::future<Completion>(Request, WorkerState)> launch_worker;  // required
    std::function<void(const std::string& title)> on_job_launched;
    std::function<void(std::size_t running, unsigned limit)> on_waiting_for_worker;
    std::function<ProgressRowState(const std::string& job_id)> progress_row_state;
    std::function<void(const std::string& job_id, const std::string& title, const ProgressSnapshot&,
                       bool log_line)>
        on_progress;
    std::function<void(Completion)> on_job_finished;
    std::function<void()> on_jobs_changed;
    std::function<void(const Request&)> on_job_dequeued;
    std::function<void(const std::string& job_id, bool clear_selection)> on_running_job_cancelling;
    std::function<void(int count)> on_jobs_cancelled;
  };

  Callbacks callbacks;
  RuntimePreRipGuardTaskSession<GuardResult> guard_session;
  std::vector<Request> pending_requests;
  std::deque<Request> queued_requests;
  std::map<std::string, TaskSession> running_sessions;

  // Starts the check with this batch as the pending one. 0: started; 1: a check still runs
  // (nothing changes). A verdict that is in but not yet polled is taken first, so the batch it
  // holds is queued (or refused) as its verdict says instead of being replaced by this one.
  template <class Function>
  int submit_with_pre_rip_guard(std::uint64_t window_id, std::vector<Request> requests,
                                Function&& check) {
    if (guard_session.is_running()) return 1;
    poll_pre_rip_guard();
    pending_requests = std::move(requests);
    return guard_session.start(window_id, std::forward<Function>(check),
                               callbacks.on_guard_finished);
  }

  // Snapshot step: takes the verdict when it is in and queues or drops the pending batch.
  void poll_pre_rip_guard() {
    auto outcome = guard_session.poll();
    if (!outcome) return;
    std::vector<Request> batch = std::move(pending_requests);
    pending_requests.clear();
    const GuardResult& verdict = outcome->result;
    if (!verdict.allow_rip) {
      if (callbacks.on_guard_refused) {
        callbacks.on_guard_refused(static_cast<std::size_t>(outcome->owner), verdict);
      }
      return;
    }
    if (static_cast<int>(verdict.update_guard.kind) == 3) {
      if (callbacks.on_update_check_unavailable) callbacks.on_update_check_unavailable(verdict);
    } else if (callbacks.on_update_check_answered) {
      callbacks.on_update_check_answered(verdict);
    }
    if (callbacks.admit_requests && !callbacks.admit_requests(batch)) return;
    for (const Request& request : batch) {
      Request copy = request;
      if (callbacks.estimate_weight) copy.weight = callbacks.estimate_weight(copy);
      if (callbacks.on_job_queued) callbacks.on_job_queued(copy);
      queued_requests.push_back(std::move(copy));
    }
    start_queued_jobs();
    if (callbacks.on_requests_queued) callbacks.on_requests_queued(!queued_requests.empty());
  }

  // The pump: starts queued jobs in FIFO order up to the limit of the heaviest job.
  void start_queued_jobs() {
    Weight heaviest{};
    auto consider = [&](const Weight& candidate) {
      if (callbacks.is_heavier && callbacks.is_heavier(candidate, heaviest)) heaviest = candidate;
    };
    for (const Request& request : queued_requests) consider(request.weight);
    for (const auto& [id, session] : running_sessions) consider(session.weight);
    unsigned limit = callbacks.concurrency_limit ? callbacks.concurrency_limit(heaviest) : 1u;
    if (limit < 1) limit = 1;

    if (queued_requests.empty()) return;
    while (running_sessions.size() < limit) {
      Request request = std::move(queued_requests.front());
      queued_requests.pop_front();
      if (callbacks.on_job_started) callbacks.on_job_started(request);
      WorkerState worker = make_worker_state("Starting RIP...");
      if (!callbacks.launch_worker) {
        throw std::logic_error("RIP worker launcher is unavailable");
      }
      TaskSession session;
      session.sequence = request.sequence;
      session.job_id = request.job_id;
      session.row_id = request.row_id;
      session.title = request.title.empty() ? request.row_id : request.title;
      session.weight = request.weight;
      session.worker = worker;
      session.completion = callbacks.launch_worker(request, worker);
      const std::string title = session.title;
      running_sessions.insert_or_assign(request.job_id, std::move(session));
      if (callbacks.on_job_launched) callbacks.on_job_launched(title);
      if (queued_requests.empty()) return;
    }
    if (callbacks.on_waiting_for_worker) {
      callbacks.on_waiting_for_worker(running_sessions.size(), limit);
    }
  }

  // Snapshot step: progress of every running job, then its completion when it is in.
  void poll_jobs() {
    bool changed = false;
    for (auto it = running_sessions.begin(); it != running_sessions.end();) {
      auto next = std::next(it);
      TaskSession& session = it->second;
      if (callbacks.progress_row_state) {
        const ProgressRowState row = callbacks.progress_row_state(session.job_id);
        if (row.found && report_progress(session, row)) changed = true;
      }
      if (session.worker_finished()) {
        Completion completion = session.completion.get();
        if (callbacks.on_job_finished) callbacks.on_job_finished(std::move(completion));
        running_sessions.erase(it);
        start_queued_jobs();
        changed = true;
      }
      it = next;
    }
    if (changed && callbacks.on_jobs_changed) callbacks.on_jobs_changed();
  }

  struct CancelResult {
    bool changed = false;
    std::size_t count = 0;
  };

  // Cancels the listed jobs: queued ones leave the FIFO, running ones are told to stop through
  // their cancel flag (their completion still arrives). Then the pump runs.
  CancelResult cancel_jobs(const std::set<std::string>& job_ids) {
    CancelResult result;
    if (job_ids.empty()) return result;
    for (auto it = queued_requests.begin(); it != queued_requests.end();) {
      if (job_ids.count(it->job_id) == 0) {
        ++it;
        continue;
      }
      if (callbacks.on_job_dequeued) callbacks.on_job_dequeued(*it);
      ++result.count;
      result.changed = true;
      it = queued_requests.erase(it);
    }
    for (auto& [id, session] : running_sessions) {
      if (job_ids.count(id) == 0) continue;
      request_cancel(session);
      if (callbacks.on_running_job_cancelling) callbacks.on_running_job_cancelling(id, true);
      ++result.count;
      result.changed = true;
    }
    if (!result.changed) return result;
    if (callbacks.on_jobs_cancelled) callbacks.on_jobs_cancelled(static_cast<int>(result.count));
    start_queued_jobs();
    return result;
  }

  // Dequeues every queued job and flags every running one; the batch waiting for the pre-RIP
  // verdict is left alone. False when nothing was queued or running.
  bool cancel_all() {
    if (queued_requests.empty() && running_sessions.empty()) return false;
    for (const Request& request : queued_requests) {
      if (callbacks.on_job_dequeued) callbacks.on_job_dequeued(request);
    }
    queued_requests.clear();
    for (auto& [id, session] : running_sessions) {
      request_cancel(session);
      if (callbacks.on_running_job_cancelling) callbacks.on_running_job_cancelling(id, false);
    }
    return true;
  }

  // Destruction order of the service: wait for the check, drop what waits, stop and wait for
  // the running workers without applying their completions.
  void shutdown() {
    guard_session.shutdown();
    pending_requests.clear();
    queued_requests.clear();
    for (auto& [id, session] : running_sessions) request_cancel(session);
    running_sessions.clear();
  }

 private:
  static void request_cancel(TaskSession& session) {
    if (session.worker.cancel_requested) {
      session.worker.cancel_requested->store(true, std::memory_order_release);
    }
  }

  bool report_progress(TaskSession& session, const ProgressRowState& row) {
    const int p = session.worker.percent ? session.worker.percent->load(std::memory_order_acquire)
                                         : row.percent;
    std::string text;
    if (session.worker.operation_text && session.worker.text_mutex) {
      std::lock_guard<std::mutex> lock(*session.worker.text_mutex);
      text = *session.worker.operation_text;
    }
    if (p == row.percent && (text.empty() || text == row.detail)) return false;
    const int bucket = rip_progress_log_bucket(p);
    const std::string step = rip_progress_step(text);
    const bool log_line = bucket != session.last_logged_percent ||
                          (!step.empty() && step != session.last_logged_text);
    if (log_line) {
      session.last_logged_percent = bucket;
      if (!step.empty()) session.last_logged_text = step;
    }
    if (callbacks.on_progress) {
      callbacks.on_progress(session.job_id, session.title, ProgressSnapshot{p, text}, log_line);
    }
    return true;
  }
};

}  // namespace ryn::gui::runtime
