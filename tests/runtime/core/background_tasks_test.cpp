#include "runtime/core/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace ryn::gui::runtime;
using Session = RuntimePreRipGuardTaskSession<int>;

void wait_finished(Session& session) {
  while (session.is_running()) std::this_thread::yield();
}

TEST(PreRipGuardTaskSession, RefusesWhileRunningAndHandsBackTheOwner) {
  Session session;
  EXPECT_FALSE(session.is_running());
  EXPECT_FALSE(session.poll().has_value());
  std::latch release(1);
  EXPECT_EQ(session.start(7,
                          [&release] {
                            release.wait();
                            return 42;
                          }),
            0);
  EXPECT_TRUE(session.is_running());
  std::atomic<bool> refused_ran{false};
  EXPECT_EQ(session.start(8,
                          [&refused_ran] {
                            refused_ran = true;
                            return 1;
                          }),
            1);
  EXPECT_FALSE(session.poll().has_value()) << "nothing while the task runs";
  EXPECT_TRUE(session.is_running());
  release.count_down();
  wait_finished(session);
  const auto outcome = session.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->owner, 7u);
  EXPECT_EQ(outcome->result, 42);
  EXPECT_FALSE(session.poll().has_value()) << "a result is handed back once";
  EXPECT_FALSE(refused_ran.load());
}

// The check says on its own thread when it is done, so that the window takes the verdict at
// once: by then the verdict can be polled (also a failure), and the session is free again.
TEST(PreRipGuardTaskSession, SaysWhenTheVerdictCanBeTaken) {
  Session session;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    std::atomic<bool> said{false};
    ASSERT_EQ(session.start(
                  4,
                  [fails] {
                    if (fails) throw std::runtime_error("no verdict");
                    return 9;
                  },
                  [&said] { said = true; }),
              0);
    while (!said.load()) std::this_thread::yield();
    EXPECT_FALSE(session.is_running());
    if (fails) {
      EXPECT_THROW((void)session.poll(), std::runtime_error);
    } else {
      const auto outcome = session.poll();
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->result, 9);
    }
  }
}

TEST(PreRipGuardTaskSession, NextStartDropsAnUnpolledResult) {
  Session session;
  ASSERT_EQ(session.start(1, [] { return 10; }), 0);
  wait_finished(session);
  ASSERT_EQ(session.start(2, [] { return 20; }), 0);
  wait_finished(session);
  const auto outcome = session.poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->owner, 2u);
  EXPECT_EQ(outcome->result, 20);
}

TEST(PreRipGuardTaskSession, ShutdownWaitsAndForgets) {
  Session idle;
  idle.shutdown();  // returns at once
  Session session;
  std::latch release(1);
  std::atomic<bool> finished{false};
  ASSERT_EQ(session.start(3,
                          [&] {
                            release.wait();
                            finished = true;
                            return 5;
                          }),
            0);
  std::thread releaser([&release] { release.count_down(); });
  session.shutdown();
  EXPECT_TRUE(finished.load());
  releaser.join();
  EXPECT_FALSE(session.is_running());
  EXPECT_FALSE(session.poll().has_value());
}

TEST(PreRipGuardTaskSession, TaskExceptionReachesPoll) {
  Session session;
  ASSERT_EQ(session.start(4, []() -> int { throw std::runtime_error("policy failed"); }), 0);
  wait_finished(session);
  try {
    (void)session.poll();
    ADD_FAILURE() << "poll did not rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "policy failed");
  }
  EXPECT_FALSE(session.poll().has_value()) << "the session is idle again";
  EXPECT_EQ(session.start(5, [] { return 1; }), 0);
}

enum class PreviewTaskKind { thumbnail, metadata };

struct PreviewResult {
  int value = 0;
};

struct PreviewEntry {
  std::string row_id;
  std::string file_path;
  std::uint32_t request_value = 0;
  PreviewTaskKind kind = PreviewTaskKind::thumbnail;
  std::chrono::steady_clock::time_point queued_at;
  std::chrono::steady_clock::time_point started_at;
  std::future<PreviewResult> future;
};

TEST(CollectReadyPreviewFutures, TakesOnlyFinishedTasks) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  std::map<std::string, PreviewEntry> table;
  std::promise<PreviewResult> first, second, third;
  auto entry = [&](const char* row, std::uint32_t value, std::future<PreviewResult> future) {
    PreviewEntry e;
    e.row_id = row;
    e.file_path = std::string("/src/") + row + ".png";
    e.request_value = value;
    e.kind = PreviewTaskKind::metadata;
    e.queued_at = now - milliseconds(500);
    e.started_at = now - milliseconds(30);
    e.future = std::move(future);
    return e;
  };
  table["a"] = entry("file:1", 11, first.get_future());
  table["b"] = entry("file:2", 22, second.get_future());
  table["c"] = entry("file:3", 33, third.get_future());
  std::atomic<bool> deferred_ran{false};
  table["d"] = entry("file:4", 44, std::async(std::launch::deferred, [&deferred_ran] {
                       deferred_ran = true;
                       return PreviewResult{4};
                     }));
  second.set_value(PreviewResult{7});

  bool any = false;
  std::vector<std::string> applied;
  int done_calls = 0;
  collect_ready_preview_futures(
      table, any,
      [&](const PreviewEntry& e, PreviewResult&& r) {
        applied.push_back(e.row_id + "=" + std::to_string(r.value));
        return true;
      },
      [&](const std::string& row, const std::string& path, std::uint32_t value,
          PreviewTaskKind kind, bool was_applied, std::int64_t worker_ms, std::int64_t total_ms) {
        ++done_calls;
        EXPECT_EQ(row, "file:2");
        EXPECT_EQ(path, "/src/file:2.png");
        EXPECT_EQ(value, 22u);
        EXPECT_EQ(kind, PreviewTaskKind::metadata);
        EXPECT_TRUE(was_applied);
        EXPECT_GE(worker_ms, 30);
        EXPECT_GE(total_ms, 500);
        EXPECT_LE(worker_ms, total_ms);
      });
  EXPECT_TRUE(any);
  EXPECT_EQ(applied, (std::vector<std::string>{"file:2=7"}));
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.count("b"), 0u);
  EXPECT_TRUE(table.at("a").future.valid());
  EXPECT_TRUE(table.at("c").future.valid());
  EXPECT_FALSE(deferred_ran.load()) << "a deferred task is not started by the collection";

  bool none = false;
  collect_ready_preview_futures(
      table, none, [](const PreviewEntry&, PreviewResult&&) { return true; },
      [](auto&&...) { ADD_FAILURE() << "nothing is ready"; });
  EXPECT_FALSE(none);
}

}  // namespace
