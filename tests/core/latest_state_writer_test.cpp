#include "core/latest_state_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The states the jobs wrote, in order, and the threads they ran on.
struct Written {
  std::mutex mutex;
  std::vector<int> states;
  std::vector<std::thread::id> threads;
  void add(int state) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
    threads.push_back(std::this_thread::get_id());
  }
};

TEST(LatestStateWriter, WritesApartFromTheCallerAndEndsAtTheLastStateHandedOver) {
  Written written;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  {
    ryn::LatestStateWriter writer;
    // The first job holds the writer: the caller goes on handing over newer states meanwhile.
    writer.submit([&] {
      started.set_value();
      released.wait();
      written.add(1);
    });
    started.get_future().wait();
    // Each state's notice runs once a job that holds it has run: the replaced ones' after 5.
    std::vector<std::vector<int>> seen_by_notices;
    for (int state = 2; state <= 5; ++state) {
      writer.submit([&written, state] { written.add(state); },
                    [&] {
                      std::lock_guard<std::mutex> lock(written.mutex);
                      seen_by_notices.push_back(written.states);
                    });
    }
    release.set_value();
    writer.wait();
    EXPECT_EQ(written.states, (std::vector<int>{1, 5})) << "states replaced before their turn never run";
    EXPECT_EQ(seen_by_notices, std::vector<std::vector<int>>(4, std::vector<int>{1, 5}));
    EXPECT_EQ(writer.runs(), 2u);
    for (const std::thread::id id : written.threads) EXPECT_NE(id, std::this_thread::get_id());

    // A throwing write runs once; the writer goes on.
    writer.submit([] { throw std::runtime_error("disk gone"); });
    writer.wait();
    EXPECT_EQ(writer.runs(), 3u);

    // A state handed over just before the writer goes is still written, and its notice runs.
    writer.submit([&] { written.add(6); }, [&] { written.add(60); });
  }
  EXPECT_EQ(written.states.back(), 60);
  EXPECT_EQ(written.states.at(written.states.size() - 2), 6);
}

TEST(LatestStateWriter, WaitWithNothingHandedOverReturns) {
  ryn::LatestStateWriter writer;
  writer.wait();
  EXPECT_EQ(writer.runs(), 0u);
}

}  // namespace
