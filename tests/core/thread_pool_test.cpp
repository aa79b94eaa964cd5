#include "core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(ThreadPool, RunsInQueueOrderOnOneThread) {
  ryn::ThreadPool pool(1);
  std::vector<int> order;
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 3; ++i) futures.push_back(pool.submit([&order, i] { order.push_back(i); }));
  for (auto& f : futures) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(ThreadPool, ResultsAndExceptionsReachTheFuture) {
  ryn::ThreadPool pool(2);
  auto value = pool.submit([] { return 6 * 7; });
  auto failing = pool.submit([]() -> int { throw std::runtime_error("task failed"); });
  auto after = pool.submit([] { return std::string("still running"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(after.get(), "still running");
}

TEST(ThreadPool, ShutdownDrainsQueueThenRefusesWork) {
  ryn::ThreadPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  pool.submit([open] { open.wait(); });
  for (int i = 0; i < 5; ++i) pool.submit([&ran] { ++ran; });
  std::thread closer([&] { pool.shutdown(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.set_value();
  closer.join();
  EXPECT_EQ(ran.load(), 5);
  try {
    pool.submit([] {});
    ADD_FAILURE() << "submit after shutdown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ThreadPool stopped");
  }
  pool.shutdown();  // second call returns at once
}

TEST(ThreadPool, DiscardPendingRunsNoQueuedTask) {
  ryn::ThreadPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  auto blocker = pool.submit([open] { open.wait(); });
  std::vector<std::future<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit([&ran] { ++ran; }));
  std::thread closer([&] { pool.shutdown(true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.set_value();
  closer.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_THROW(queued[0].get(), std::future_error);
}

TEST(ThreadPool, ShutdownFromWorkerIsRefused) {
  ryn::ThreadPool pool(1);
  auto f = pool.submit([&pool] {
    try {
      pool.shutdown();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  EXPECT_EQ(f.get(),
            "ThreadPool::shutdown cannot be called from a worker thread; use request_stop_from_worker");
}

TEST(ThreadPool, PriorityOneLowersWorkers) {
  errno = 0;
  const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ryn::ThreadPool low(1, 1);
  ryn::ThreadPool normal(1, 0);
  auto nice_of = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
  const int low_nice = low.submit(nice_of).get();
  const int normal_nice = normal.submit(nice_of).get();
  EXPECT_EQ(normal_nice, base);
  if (base < 19) {
    EXPECT_GT(low_nice, base);
  }
}

}  // namespace
