#include "input/pdf/pdf_worker_pool.h"

#include "input/pdf/pdf_render_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/process_spawn.h"

namespace ryn::pdf_detail {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor the worker talks on: the first one a child is passed (core/process_spawn.h).
constexpr int kWorkerFd = 3;
// How often a waiting request looks at the program's stop and at the worker's progress.
constexpr int kLookMilliseconds = 100;
// Processor time past the worker's own limit after which the service ends it itself (the
// system's limit counts whole seconds and a worker could block SIGXCPU).
constexpr double kCpuGraceSeconds = 5.0;
// Workers a probe may start beyond the pool's count. They serve probes only and stay, their
// document open, for the next probes: a book's pages are each probed while every worker of the
// count renders, and a worker started for one probe and ended with it opened the whole file
// again for every page.
constexpr std::size_t kProbeWorkersBeyond = 2;

// Processor time the process has used, in clock ticks; -1 once it is gone.
long long cpu_ticks_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  // Fields from the third (state): utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void kill_group(int pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// The process has ended; it stays unreaped (its id is not given to another process).
bool has_ended(int pid) {
  siginfo_t info{};
  info.si_pid = 0;
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

int reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

struct PdfWorkerPool::Worker {
  int pid = -1;
  int fd = -1;
  bool busy = false;
  bool reaped = false;  // its process is gone and waited for: its id is never used again
  bool killed_by_pool = false;  // the pool ended it (its SIGKILL is the pool's own)
  int status = 0;       // the wait status once reaped
  std::string path;     // the document it has open, if any
  Clock::time_point last_used = Clock::now();
  bool probes_only = false;  // started beyond the count for a probe: serves probes only
};

int PdfWorkerPool::finish(Worker& worker, bool gone) {
  // A process closes its descriptors before it is reported ended: a moment between the two.
  // Waited for without the lock; only this request reaps its worker.
  constexpr int kEndLooks = 400;
  constexpr int kEndLookMicroseconds = 5000;
  for (int look = 0; gone && look < kEndLooks && !has_ended(worker.pid); ++look) {
    ::usleep(kEndLookMicroseconds);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!worker.reaped) {
    if (!has_ended(worker.pid)) worker.killed_by_pool = true;
    kill_group(worker.pid);
    worker.status = reap(worker.pid);
    worker.reaped = true;
    ::close(worker.fd);
    worker.fd = -1;
  }
  return worker.status;
}

std::string pdf_worker_loss_text(PdfWorkerLoss loss, std::uint32_t page_index, double cpu_seconds,
                                 std::uint64_t memory_bytes, int detail) {
  std::string cause;
  switch (loss) {
    case PdfWorkerLoss::stopped:
      cause = "rendering was stopped because the program is ending";
      break;
    // A renderer that dies by a signal and one that ends without its answer are the same
    // fault to the operator (a sanitized renderer, for one, exits with a code where another
    // is killed by the signal): one wording, with what ended it as the detail.
    case PdfWorkerLoss::crashed:
      cause = "the PDF renderer crashed on it (signal " + std::to_string(detail) + ")";
      break;
    case PdfWorkerLoss::time:
      cause = "rendering it took more than " + pdf_seconds_text(cpu_seconds) +
              " s of processor time";
      break;
    case PdfWorkerLoss::memory:
      cause = pdf_memory_refusal_reason(memory_bytes);
      break;
    case PdfWorkerLoss::stalled:
      cause = "the PDF renderer stopped answering (no processor time used for " +
              std::to_string(detail) + " s)";
      break;
    case PdfWorkerLoss::ended:
      cause = detail < 0 ? std::string("the PDF renderer crashed on it")
                         : "the PDF renderer crashed on it (exit code " + std::to_string(detail) + ")";
      break;
    case PdfWorkerLoss::no_start:
      cause = "the PDF renderer could not be started";
      break;
    case PdfWorkerLoss::killed:
      return "PdfRenderer(Poppler): PDF page " + std::to_string(page_index + 1) +
             " was not rendered: " + kPdfRendererStoppedFromOutside + " (signal " +
             std::to_string(detail) +
             ", by another program or by the system when memory ran short); try again";
  }
  return "PdfRenderer(Poppler): PDF page " + std::to_string(page_index + 1) +
         " is refused: " + cause;
}

PdfWorkerPool::PdfWorkerPool(PdfWorkerPoolOptions options) : options_(std::move(options)) {
  if (options_.max_workers == 0) options_.max_workers = 1;
}

PdfWorkerPool::~PdfWorkerPool() {
  stop();
  if (!idle_thread_) return;
  if (idle_thread_pid_ == ::getpid()) {
    idle_thread_->join();
  } else {
    (void)idle_thread_.release();  // a forked child's copy names a thread it does not have
  }
}

void PdfWorkerPool::start_idle_thread_locked() {
  if (idle_thread_ || !(options_.idle_seconds > 0.0)) return;
  idle_thread_pid_ = ::getpid();
  idle_thread_ = std::make_unique<std::thread>([this] { end_workers_left_idle(); });
}

void PdfWorkerPool::end_workers_left_idle() {
  const auto idle_for = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.idle_seconds));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopped_.load()) {
    std::vector<std::unique_ptr<Worker>> ending;
    Clock::time_point next = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    for (auto it = workers_.begin(); it != workers_.end();) {
      Worker& worker = **it;
      if (worker.busy) {
        ++it;
        continue;
      }
      if (worker.last_used + idle_for > now) {
        next = std::min(next, worker.last_used + idle_for);
        ++it;
        continue;
      }
      ending.push_back(std::move(*it));
      it = workers_.erase(it);
    }
    if (ending.empty()) {
      if (next == Clock::time_point::max()) {
        idle_changed_.wait(lock);
      } else {
        idle_changed_.wait_until(lock, next);
      }
      continue;
    }
    // Out of the pool, no request can take them: their ends (a process that gives back hundreds
    // of megabytes takes tens of milliseconds to go) are waited for without the lock.
    lock.unlock();
    for (const std::unique_ptr<Worker>& worker : ending) {
      if (worker->reaped) continue;
      kill_group(worker->pid);
      reap(worker->pid);
      ::close(worker->fd);
    }
    lock.lock();
  }
}

void PdfWorkerPool::stop() {
  stopped_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    Worker& worker = **it;
    if (!worker.reaped) kill_group(worker.pid);
    if (worker.busy) {  // its request reaps it
      ++it;
      continue;
    }
    if (!worker.reaped) {
      reap(worker.pid);
      ::close(worker.fd);
    }
    it = workers_.erase(it);
  }
  idle_.notify_all();
  idle_changed_.notify_all();
}

void PdfWorkerPool::end_idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    Worker& worker = **it;
    if (worker.busy) {
      ++it;
      continue;
    }
    if (!worker.reaped) {
      kill_group(worker.pid);
      reap(worker.pid);
      ::close(worker.fd);
    }
    it = workers_.erase(it);
  }
  idle_.notify_all();
}

std::vector<int> PdfWorkerPool::worker_pids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> pids;
  for (const auto& worker : workers_) {
    if (!worker->reaped) pids.push_back(worker->pid);
  }
  return pids;
}

std::size_t PdfWorkerPool::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

std::unique_ptr<PdfWorkerPool::Worker> PdfWorkerPool::spawn() {
  if (options_.command.empty()) return nullptr;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  // The worker gets /dev/null for input, this program's output and its end of the socket, and no
  // other descriptor of this program (core/process_spawn.h).
  SpawnPlan plan;
  plan.executable = options_.command.front();
  plan.argv = options_.command;
  plan.argv.push_back(std::to_string(kWorkerFd));
  plan.stdio[0] = SpawnPlan::kDevNull;
  plan.passed = {fds[1]};
  // Its own process group (killed whole), no signal blocked, and the signals whose handling
  // matters to it back at their defaults (the program may ignore SIGPIPE or catch SIGTERM).
  plan.group = SpawnPlan::Group::own;
  plan.default_signals = {SIGPIPE, SIGXCPU, SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT, SIGBUS};
  pid_t pid = -1;
  const int rc = spawn_process(plan, pid);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return nullptr;
  }
  auto worker = std::make_unique<Worker>();
  worker->pid = pid;
  worker->fd = fds[0];
  return worker;
}

PdfWorkerPool::Worker* PdfWorkerPool::acquire(const std::string& path, bool probe) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_.load()) return nullptr;
    // An idle worker that has ended meanwhile (killed from outside) is let go: it is no one's
    // failure, and a request sent to it would only find it gone.
    for (auto it = workers_.begin(); it != workers_.end();) {
      Worker& idle = **it;
      if (idle.busy || idle.reaped || !has_ended(idle.pid)) {
        ++it;
        continue;
      }
      reap(idle.pid);
      ::close(idle.fd);
      it = workers_.erase(it);
    }
    // The worker that has the file open; else one with nothing open; else a new one while
    // there is room; else the one idle the longest. A render never takes a worker of the
    // probes' own.
    Worker* same = nullptr;
    Worker* empty = nullptr;
    Worker* oldest = nullptr;
    std::size_t counted = 0;
    for (const auto& worker : workers_) {
      if (!worker->probes_only) ++counted;
      if (worker->busy || (worker->probes_only && !probe)) continue;
      if (worker->path == path) same = worker.get();
      if (worker->path.empty()) empty = worker.get();
      if (oldest == nullptr || worker->last_used < oldest->last_used) oldest = worker.get();
    }
    Worker* chosen = same != nullptr ? same : empty;
    // A probe (an import's page count, asked on the window's thread) never waits behind
    // renders: it may start workers beyond the count while every one is busy.
    if (chosen == nullptr && (counted < options_.max_workers ||
                              (probe && oldest == nullptr && workers_.size() - counted < kProbeWorkersBeyond))) {
      std::unique_ptr<Worker> fresh = spawn();
      if (!fresh) {
        throw PdfWorkerFailure(PdfWorkerLoss::no_start, "");
      }
      fresh->probes_only = counted >= options_.max_workers;
      workers_.push_back(std::move(fresh));
      start_idle_thread_locked();
      chosen = workers_.back().get();
    }
    if (chosen == nullptr) chosen = oldest;
    if (chosen != nullptr) {
      chosen->busy = true;
      return chosen;
    }
    ++waiting_;
    idle_.wait(lock);
    --waiting_;
  }
}

void PdfWorkerPool::release(Worker* worker, bool alive, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->get() != worker) continue;
    if (!alive || stopped_.load() || worker->reaped) {
      if (!worker->reaped) {
        kill_group(worker->pid);
        reap(worker->pid);
        ::close(worker->fd);
      }
      workers_.erase(it);
    } else {
      worker->busy = false;
      worker->path = path;
      worker->last_used = Clock::now();
      idle_changed_.notify_all();
    }
    break;
  }
  idle_.notify_one();
}

PdfWorkerAnswer PdfWorkerPool::run(const PdfWorkerRequest& request) {
  try {
    return run_once(request);
  } catch (const PdfWorkerFailure& e) {
    if (e.loss() != PdfWorkerLoss::killed) throw;
  }
  // The worker it ran in is gone: another one (a fresh one unless one is idle) tries once more.
  return run_once(request);
}

PdfWorkerAnswer PdfWorkerPool::run_once(const PdfWorkerRequest& request) {
  const auto lost = [&](PdfWorkerLoss loss, double cpu, int detail) {
    return PdfWorkerFailure(
        loss, pdf_worker_loss_text(loss, request.page_index, cpu, request.memory_bytes, detail));
  };
  Worker* worker = nullptr;
  try {
    worker = acquire(request.path, request.op == PdfWorkerOp::probe);
  } catch (const PdfWorkerFailure& e) {
    throw lost(e.loss(), request.cpu_seconds, 0);
  }
  if (worker == nullptr) throw lost(PdfWorkerLoss::stopped, 0, 0);
  try {
    PdfWorkerAnswer answer = exchange(*worker, request);
    release(worker, true, request.path);
    return answer;
  } catch (...) {
    release(worker, false, request.path);
    throw;
  }
}

PdfWorkerAnswer PdfWorkerPool::exchange(Worker& worker, const PdfWorkerRequest& request) {
  double cpu_limit = request.cpu_seconds;
  std::uint64_t memory_limit = request.memory_bytes;
  bool out_of_memory = false;
  bool killed_for_time = false;
  bool stalled = false;
  const auto fail = [&](PdfWorkerLoss loss, int detail) -> PdfWorkerFailure {
    return PdfWorkerFailure(loss, pdf_worker_loss_text(loss, request.page_index, cpu_limit,
                                                       memory_limit, detail));
  };
  // The worker is gone or must go: what became of it decides the words.
  const auto lose = [&](bool gone) -> PdfWorkerFailure {
    // The note of a worker whose memory ran out may still wait unread (it can die before it
    // has read the request, whose sending then fails).
    for (pollfd pfd{worker.fd, POLLIN, 0}; !out_of_memory && ::poll(&pfd, 1, 0) > 0;) {
      char header[9];
      if ((pfd.revents & POLLIN) == 0 || !read_all_bytes(worker.fd, header, sizeof(header)) ||
          header[0] != kPdfFrameOutOfMemory) {
        break;
      }
      out_of_memory = true;
    }
    const int status = finish(worker, gone);
    if (stopped_.load()) return fail(PdfWorkerLoss::stopped, 0);
    if (out_of_memory) return fail(PdfWorkerLoss::memory, 0);
    if (killed_for_time) return fail(PdfWorkerLoss::time, 0);
    if (stalled) return fail(PdfWorkerLoss::stalled, static_cast<int>(options_.stall_seconds));
    if (WIFSIGNALED(status)) {
      if (WTERMSIG(status) == SIGXCPU) return fail(PdfWorkerLoss::time, 0);
      if (WTERMSIG(status) == SIGKILL) {
        return worker.killed_by_pool ? fail(PdfWorkerLoss::ended, -1)
                                     : fail(PdfWorkerLoss::killed, SIGKILL);
      }
      return fail(PdfWorkerLoss::crashed, WTERMSIG(status));
    }
    return fail(PdfWorkerLoss::ended, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  };

  const std::string payload = encode_pdf_request(request);
  if (stopped_.load() ||
      !send_all(worker.fd, pdf_frame_header(kPdfFrameRequest, payload.size()) + payload)) {
    throw lose(!stopped_.load());
  }
  const long ticks_per_second = std::max(1L, ::sysconf(_SC_CLK_TCK));
  const long long start_ticks = cpu_ticks_of(worker.pid);
  long long last_ticks = start_ticks;
  Clock::time_point last_progress = Clock::now();
  for (;;) {
    if (stopped_.load()) throw lose(false);
    pollfd pfd{worker.fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kLookMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      const long long ticks = cpu_ticks_of(worker.pid);
      const Clock::time_point now = Clock::now();
      if (ticks != last_ticks) {
        last_ticks = ticks;
        last_progress = now;
      } else if (std::chrono::duration<double>(now - last_progress).count() >
                 options_.stall_seconds) {
        stalled = true;
        throw lose(false);
      }
      if (start_ticks >= 0 && ticks >= 0 &&
          static_cast<double>(ticks - start_ticks) / static_cast<double>(ticks_per_second) >
              cpu_limit + kCpuGraceSeconds) {
        killed_for_time = true;
        throw lose(false);
      }
      continue;
    }
    char header[9];
    if (ready < 0 || !read_all_bytes(worker.fd, header, sizeof(header))) throw lose(true);
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
    }
    if (length > kPdfFrameLimitBytes) throw lose(false);  // it speaks out of turn
    if (header[0] == kPdfFrameAnswer) {
      PdfWorkerAnswer answer;
      switch (read_pdf_answer(worker.fd, length, answer)) {
        case PdfFrameRead::ok:
          break;
        case PdfFrameRead::gone:
          throw lose(true);
        case PdfFrameRead::malformed:
          throw lose(false);
      }
      if (answer.outcome == PdfWorkerOutcome::memory) {
        answer.error = fail(PdfWorkerLoss::memory, 0).what();
      }
      return answer;
    }
    std::string body(length, '\0');
    if (!read_all_bytes(worker.fd, body.data(), body.size())) throw lose(true);
    switch (header[0]) {
      case kPdfFrameLimit:
        if (const std::optional<PdfWorkerLimits> limits = decode_pdf_limits(body)) {
          cpu_limit = limits->cpu_seconds;
          memory_limit = limits->memory_bytes;
        }
        continue;
      case kPdfFrameOutOfMemory:
        out_of_memory = true;
        continue;
      default:
        throw lose(false);
    }
  }
}

}  // namespace ryn::pdf_detail
