#pragma once

// Background work of the runtime service that the snapshot step collects on the GUI thread:
// the pre-RIP policy check, one asynchronous task at a time, and the collection of finished
// file-preview tasks from their table. Every operation here runs on the GUI thread; only the
// task functions run elsewhere.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace ryn::gui::runtime {

// The owner window handed to start, and the finished task's result.
template <class Result>
struct PreRipGuardTaskOutcome {
  std::uint64_t owner = 0;
  Result result;
};

// Runs the pre-RIP policy check of a RIP request on a thread of its own. Idle (no task),
// running, or finished (result not yet polled). Result is the policy's verdict record. The check
// may take seconds (it asks the update service); `finished`, when given, runs on the check's
// thread once its result can be polled, so that the window takes it at once instead of at its
// next timed refresh.
template <class Result>
class RuntimePreRipGuardTaskSession {
 public:
  RuntimePreRipGuardTaskSession() = default;
  RuntimePreRipGuardTaskSession(const RuntimePreRipGuardTaskSession&) = delete;
  RuntimePreRipGuardTaskSession& operator=(const RuntimePreRipGuardTaskSession&) = delete;
  ~RuntimePreRipGuardTaskSession() { shutdown(); }

  bool is_running() const { return future_.valid() && !ready(); }

  // 0: started. 1: refused because a task still runs; the function is destroyed uncalled.
  // A finished result that was never polled is dropped.
  template <class Function>
  int start(std::uint64_t owner, Function&& function, std::function<void()> finished = {}) {
    if (future_.valid() && !ready()) return 1;
    if (future_.valid()) {
      join();
      try {
        (void)future_.get();
      } catch (...) {
        // The unpolled task's failure goes with its result.
      }
    }
    owner_ = owner;
    std::promise<Result> promise;
    future_ = promise.get_future();
    thread_ = std::thread([promise = std::move(promise),
                           task = std::decay_t<Function>(std::forward<Function>(function)),
                           finished = std::move(finished)]() mutable {
      try {
        promise.set_value(task());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
      if (finished) finished();
    });
    return 0;
  }

  // The owner and result of a finished task, once; nothing while it runs or when none exists.
  // A task that ended by an exception rethrows it here (the session is idle afterwards).
  std::optional<PreRipGuardTaskOutcome<Result>> poll() {
    if (!future_.valid() || !ready()) return std::nullopt;
    const std::uint64_t owner = owner_;
    owner_ = 0;
    std::future<Result> finished = std::move(future_);
    join();  // the thread is past its result: at most its `finished` call is left
    return PreRipGuardTaskOutcome<Result>{owner, finished.get()};
  }

  // Waits for a running task without a limit, then forgets any result.
  void shutdown() {
    join();
    owner_ = 0;
    future_ = std::future<Result>();
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  bool ready() const {
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::uint64_t owner_ = 0;
  std::future<Result> future_;
  std::thread thread_;
};

// One collection step over the table of pending file-preview tasks (an ordered map from task
// key to entry). An entry carries `row_id`, `file_path` (texts), `request_value` (32-bit, passed
// on untouched), `kind`, `queued_at` and `started_at` (steady-clock time points) and `future`
// (the task's result). Each entry whose future is ready without waiting (a deferred task is not
// run here) is taken in key order: its result is handed to
// `apply(const Entry&, Result&&) -> bool`, the entry is removed, and
// `done(row_id, file_path, request_value, kind, applied, worker_ms, total_ms)` is called with
// whole milliseconds since the task started and since it was queued. Unfinished entries stay.
template <class Table, class Apply, class Done>
void collect_ready_preview_futures(Table& table, bool& any_taken, Apply&& apply, Done&& done) {
  for (auto it = table.begin(); it != table.end();) {
    auto& entry = it->second;
    if (!entry.future.valid() ||
        entry.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    auto result = entry.future.get();
    any_taken = true;
    const auto now = std::chrono::steady_clock::now();
    const auto worker_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.started_at).count();
    const auto total_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.queued_at).count();
    const bool applied = apply(std::as_const(entry), std::move(result));
    auto row_id = std::move(entry.row_id);
    auto file_path = std::move(entry.file_path);
    const auto request_value = entry.request_value;
    const auto kind = entry.kind;
    it = table.erase(it);
    done(row_id, file_path, request_value, kind, applied, static_cast<std::int64_t>(worker_ms),
         static_cast<std::int64_t>(total_ms));
  }
}

}  // namespace ryn::gui::runtime
