/*
 * Checks the pool's order, results, shutdown and worker priority, with one worker per pool so that
 * tasks run one after another. The shutdown tests block that worker on a latch, call shutdown from
 * a second thread, submit probes until the pool refuses one, and only then open the latch. This
 * puts the stop before the queued tasks get their turn.
 */
#include "core/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

TEST(ThreadPool, RunsInQueueOrderOnOneThread) {
  ryn::ThreadPool pool(1);
  // Needs no lock: the one worker does all the writing, and this thread reads only after every
  // future is ready.
  std::vector<int> order;
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 3; ++i) futures.push_back(pool.submit([&order, i] { order.push_back(i); }));
  for (auto& f : futures) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, ResultsAndExceptionsReachTheFuture) {
  ryn::ThreadPool pool(1);  // one worker: it must go on after the throwing task
  auto value = pool.submit([] { return 6 * 7; });
  auto failing = pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  auto after = pool.submit([] { return std::string("still running"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(after.get(), "still running");
}

// Submits counting no-ops until the pool refuses work: returns once another thread's shutdown has
// set the stop flag, without sleeping. The no-ops queued on the way are counted in `probes`.
void wait_until_stopped(ryn::ThreadPool& pool, std::atomic<int>& probes_run, int& probes) {
  for (;;) {
    try {
      pool.submit([&probes_run] { ++probes_run; });
      // Reached only when submit did not throw, so the refused probe is not counted.
      ++probes;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ThreadPool stopped");
      return;
    }
    std::this_thread::yield();
  }
}

TEST(ThreadPool, ShutdownRunsQueuedTasksThenRefusesWork) {
  ryn::ThreadPool pool(1);
  std::latch gate(1);
  std::atomic<int> ran{0};
  std::atomic<int> probes_run{0};
  int probes = 0;
  pool.submit([&gate] { gate.wait(); });
  for (int i = 0; i < 5; ++i) pool.submit([&ran] { ++ran; });
  // Needs its own thread: shutdown waits for the worker, which is held until this thread opens the
  // gate.
  std::thread closer([&] { pool.shutdown(); });
  // Without this wait the worker could empty the queue before the stop, and the test would show
  // nothing about tasks left over.
  wait_until_stopped(pool, probes_run, probes);
  gate.count_down();
  closer.join();
  EXPECT_EQ(ran.load(), 5) << "tasks queued before the stop still run";
  EXPECT_EQ(probes_run.load(), probes);
  std::atomic<bool> late_ran{false};
  try {
    pool.submit([&late_ran] { late_ran = true; });
    ADD_FAILURE() << "submit after shutdown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ThreadPool stopped");
  }
  pool.shutdown();  // a second call returns at once
  EXPECT_FALSE(late_ran.load()) << "a refused task is never queued";
}

TEST(ThreadPool, DiscardPendingRunsNoQueuedTask) {
  ryn::ThreadPool pool(1);
  std::latch gate(1);
  std::atomic<int> ran{0};
  std::atomic<int> probes_run{0};
  int probes = 0;
  std::latch started(1);  // the worker holds the blocker, so only the five wait in the queue
  auto blocker = pool.submit([&] {
    started.count_down();
    gate.wait();
  });
  // If the blocker were still queued, it would be discarded too and blocker.get() would throw.
  started.wait();
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit([&ran] { ++ran; }));
  std::thread closer([&] { pool.shutdown(true); });
  wait_until_stopped(pool, probes_run, probes);
  gate.count_down();
  closer.join();
  blocker.get();
  EXPECT_EQ(ran.load(), 0);
  // Probes accepted before the stop wait behind the blocker and are dropped with the other five.
  EXPECT_EQ(probes_run.load(), 0);
  for (auto& f : queued) {
    try {
      f.get();
      ADD_FAILURE() << "a discarded task ran";
    } catch (const std::future_error& e) {
      // A dropped task destroys its promise without a result, so the waiting side gets an error
      // instead of hanging.
      EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
  }
  pool.shutdown(true);  // a second call returns at once
}

TEST(ThreadPool, ShutdownFromWorkerIsRefused) {
  ryn::ThreadPool pool(1);
  auto f = pool.submit([&pool] {
    try {
      pool.shutdown();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    // Reached only if shutdown did not throw; the empty string then fails the comparison.
    return std::string();
  });
  EXPECT_EQ(
      f.get(),
      "ThreadPool::shutdown cannot be called from a worker thread; use request_stop_from_worker");
}

TEST(ThreadPool, PriorityOneLowersWorkers) {
  errno = 0;
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ryn::ThreadPool low(1, 1);
  ryn::ThreadPool normal(1, 0);
  // Runs on the worker, so gettid names that worker; Linux keeps a nice value for each thread.
  auto nice_of = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
  const int low_nice = low.submit(nice_of).get();
  const int normal_nice = normal.submit(nice_of).get();
  EXPECT_EQ(normal_nice, base);
  // 19 is the highest nice value, so from there a worker cannot be lowered further.
  if (base < 19) {
    EXPECT_GT(low_nice, base);
  }
}

}  // namespace
