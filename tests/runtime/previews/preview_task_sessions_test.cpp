#include "runtime/previews/preview_task_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace ryn::gui::runtime;

template <class Ready>
bool wait_for(Ready ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

ProductGuiDetailPreviewTaskRequest detail_request(std::string row) {
  return {"key-" + row, row, "/in/" + row + ".png", 0};
}

// A task function that waits for its own promise.
struct Held {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  DetailPreviewTaskFunction detail(int width) {
    return [gate = gate, width](const std::string&, std::uint32_t) {
      gate.wait();
      ProductGuiDetailPreviewTaskResult result;
      result.image.width = width;
      result.ok = true;
      return result;
    };
  }
};

TEST(DetailPreviewTaskSession, OneTaskPerRowUntilTaken) {
  ProductGuiDetailPreviewTaskSession session;
  Held a, b;
  EXPECT_FALSE(session.start(detail_request("r1"), nullptr));
  ASSERT_TRUE(session.start(detail_request("r2"), b.detail(2)));
  ASSERT_TRUE(session.start(detail_request("r1"), a.detail(1)));
  EXPECT_FALSE(session.start(detail_request("r1"), a.detail(9)));
  EXPECT_TRUE(session.has_task_for_row("r1"));
  EXPECT_TRUE(session.take_finished().empty());  // every poll returns while tasks run

  b.release.set_value();
  a.release.set_value();
  // Wait until both have finished (a running task stays in the session), then take them.
  std::vector<FinishedDetailPreview> done;
  ASSERT_TRUE(wait_for([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = session.take_finished();
    if (done.size() == 2) return true;
    for (FinishedDetailPreview& f : done) {  // only one was ready: start over with it put back
      Held again;
      again.release.set_value();
      session.start({f.key, f.row_id, "", 0}, again.detail(f.result.image.width));
    }
    return false;
  }));
  // Both rows rendered side by side and come back in row-id order, once each.
  EXPECT_EQ(done[0].row_id, "r1");
  EXPECT_EQ(done[0].key, "key-r1");
  EXPECT_EQ(done[0].result.image.width, 1);
  EXPECT_EQ(done[1].row_id, "r2");
  EXPECT_TRUE(session.take_finished().empty());
  EXPECT_FALSE(session.has_task_for_row("r1"));
  Held c;
  c.release.set_value();
  EXPECT_TRUE(session.start(detail_request("r1"), c.detail(3)));
}

ProductGuiNestingPreviewTaskRequest nest_request(std::uint64_t generation) {
  ProductGuiNestingPreviewTaskRequest request;
  request.generation = generation;
  request.job.row_id = "nest:1";
  request.job.label = "Nest";
  request.job.layout.sources.resize(3);
  return request;
}

// Waits for its gate, then reports whether the layout's cancel callback said so.
NestingPreviewTaskFunction held_nest_task(std::shared_future<void> gate) {
  return [gate](ProductGuiNestingPreviewTaskRequest request) {
    gate.wait();
    ProductGuiNestingPreviewTaskCompletion completion;
    completion.generation = request.generation;
    completion.row_id = request.job.row_id;
    completion.outcome.report.cancelled = request.job.layout.cancel && request.job.layout.cancel();
    completion.outcome.ok = true;
    return completion;
  };
}

TEST(NestingPreviewTaskSession, OneTaskAtATime) {
  std::int64_t now = 5000;
  ProductGuiNestingPreviewTaskSession session([&now] { return now; });
  session.cancel();  // nothing held: nothing happens
  EXPECT_FALSE(session.collect().has_value());

  std::promise<void> first;
  ASSERT_TRUE(session.start(nest_request(1), held_nest_task(first.get_future().share())));
  EXPECT_TRUE(session.running());
  EXPECT_TRUE(session.has_task());
  EXPECT_FALSE(session.collect().has_value());  // right after start: nothing yet
  std::promise<void> refused;
  EXPECT_FALSE(session.start(nest_request(2), held_nest_task(refused.get_future().share())));

  // Cancel: the layout's callback answers true, and the completion still arrives.
  session.cancel();
  first.set_value();
  ASSERT_TRUE(wait_for([&] { return !session.running(); }));
  EXPECT_TRUE(session.has_task());
  now = 9000;
  const std::optional<CollectedNestingPreview> got = session.collect();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->completion.generation, 1u);
  EXPECT_TRUE(got->completion.outcome.report.cancelled);
  EXPECT_EQ(got->enqueued_at, 5000);  // stamped at start
  EXPECT_EQ(got->started_at, 5000);
  EXPECT_EQ(got->source_count, 3u);
  EXPECT_EQ(got->max_preview_sheets, 8u);
  EXPECT_FALSE(session.collect().has_value());  // once
  EXPECT_FALSE(session.has_task());
}

TEST(NestingPreviewTaskSession, FinishedUncollectedIsDroppedAndRequestsKeepTheirOwn) {
  ProductGuiNestingPreviewTaskSession session([] { return std::int64_t{70}; });
  std::promise<void> open;
  open.set_value();
  const std::shared_future<void> gate = open.get_future().share();
  ASSERT_TRUE(session.start(nest_request(1), held_nest_task(gate)));
  ASSERT_TRUE(wait_for([&] { return !session.running(); }));

  // A new start after the old one finished drops its uncollected completion.
  ProductGuiNestingPreviewTaskRequest own = nest_request(2);
  own.enqueued_at = 12;
  own.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  const auto caller_flag = own.cancel_flag;
  ASSERT_TRUE(session.start(std::move(own), held_nest_task(gate)));
  caller_flag->store(true);  // the caller's copy cancels too
  ASSERT_TRUE(wait_for([&] { return !session.running(); }));
  const std::optional<CollectedNestingPreview> got = session.collect();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->completion.generation, 2u);
  EXPECT_EQ(got->enqueued_at, 12);
  EXPECT_EQ(got->started_at, 70);
  EXPECT_FALSE(session.start(nest_request(3), nullptr));
}

}  // namespace
