#include "core/batch_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The batches that ran, in order, and the threads they ran on.
struct Ran {
  std::mutex mutex;
  std::vector<int> batches;
  std::vector<std::thread::id> threads;
  void add(int batch) {
    std::lock_guard<std::mutex> lock(mutex);
    batches.push_back(batch);
    threads.push_back(std::this_thread::get_id());
  }
};

// Batches run apart from the caller in the order handed over; a held queue starts none, and
// wait() releases it; one that throws leaves the others running; the end runs every batch still
// waiting, held or not (a removal's deletions are due).
TEST(BatchThread, RunsBatchesInOrderApartAndRunsWhatWaitsAtTheEnd) {
  Ran ran;
  {
    ryn::BatchThread thread;
    thread.wait();  // nothing handed over
    thread.hold(true);
    for (int batch = 1; batch <= 3; ++batch) thread.submit([&ran, batch] { ran.add(batch); });
    thread.submit([] { throw std::runtime_error("disk gone"); });
    thread.submit([&ran] { ran.add(4); });
    EXPECT_EQ(thread.pending(), 5u);
    {
      std::lock_guard<std::mutex> lock(ran.mutex);
      EXPECT_TRUE(ran.batches.empty()) << "a held queue started a batch";
    }
    thread.wait();
    EXPECT_EQ(thread.pending(), 0u);
    EXPECT_EQ(ran.batches, (std::vector<int>{1, 2, 3, 4}));
    for (const std::thread::id id : ran.threads) EXPECT_NE(id, std::this_thread::get_id());

    thread.hold(true);
    thread.submit([&ran] { ran.add(5); });
  }
  EXPECT_EQ(ran.batches.back(), 5);
}

}  // namespace
