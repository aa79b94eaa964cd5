// The hot folder's store writer on its own: a file whose write fails waits for its retry,
// whether its write failed on the writer's thread or on the caller's, and is written by the
// writer itself once the disk takes it; the failure and its end are said once each.

#include "hotfolder/hot_folder_store_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "support/wait_until.h"

namespace {

// A file whose writes fail until `refuse` is cleared; counts its tries and what was said.
struct FailingFile {
  std::atomic<bool> refuse{true};
  std::atomic<int> tries{0};
  std::atomic<int> written{0};
  std::atomic<int> failures_said{0};
  std::atomic<int> recoveries_said{0};
  std::function<bool()> write() {
    return [this] {
      ++tries;
      if (refuse) return false;
      ++written;
      return true;
    };
  }
  std::function<void()> failed() { return [this] { ++failures_said; }; }
  std::function<void()> recovered() { return [this] { ++recoveries_said; }; }
};

// A retry an hour away: what the writer holds is looked at before any retry can run.
TEST(HotFolderStoreWriter, AFailedWriteWaitsForItsRetry) {
  {
    SCOPED_TRACE("failed on the writer's thread");
    FailingFile file;
    ryn::HotFolderStoreWriter writer(std::chrono::hours(1));
    writer.submit("history.json", file.write(), file.failed(), file.recovered());
    writer.flush();
    EXPECT_EQ(file.tries, 1);
    EXPECT_TRUE(writer.failing("history.json"));
    EXPECT_TRUE(writer.retry_waits("history.json"));
    EXPECT_EQ(file.failures_said, 1);
    file.refuse = false;
  }  // the end tries it once more
  {
    SCOPED_TRACE("failed on the caller's thread");
    FailingFile file;
    ryn::HotFolderStoreWriter writer(std::chrono::hours(1));
    writer.retry("history.json", file.write(), file.failed(), file.recovered());
    EXPECT_TRUE(writer.failing("history.json"));
    EXPECT_TRUE(writer.retry_waits("history.json"));
    EXPECT_FALSE(writer.retry_waits("state.json"));
    EXPECT_EQ(file.tries, 0);
    // A newer copy is written at once instead, and the retry no longer waits.
    FailingFile newer;
    newer.refuse = false;
    writer.submit("history.json", newer.write(), newer.failed(), newer.recovered());
    writer.flush();
    EXPECT_FALSE(writer.retry_waits("history.json"));
    EXPECT_FALSE(writer.failing("history.json"));
    EXPECT_EQ(newer.written, 1);
    EXPECT_EQ(newer.recoveries_said, 1);
    EXPECT_EQ(file.tries, 0);
  }
}

// The retry comes by itself, every interval, until a write takes: nothing else is handed over.
TEST(HotFolderStoreWriter, AFailedWriteIsTriedAgainByItselfUntilItTakes) {
  for (const bool on_the_callers_thread : {false, true}) {
    SCOPED_TRACE(on_the_callers_thread ? "failed on the caller's thread" : "failed on the writer's thread");
    FailingFile file;
    ryn::HotFolderStoreWriter writer(std::chrono::milliseconds(2));
    if (on_the_callers_thread) {
      writer.retry("history.json", file.write(), file.failed(), file.recovered());
    } else {
      writer.submit("history.json", file.write(), file.failed(), file.recovered());
    }
    ASSERT_TRUE(qelvo_test::wait_until([&] { return file.tries >= 3; }));
    file.refuse = false;
    ASSERT_TRUE(qelvo_test::wait_until([&] { return file.written == 1 && !writer.failing("history.json"); }));
    EXPECT_FALSE(writer.retry_waits("history.json"));
    EXPECT_EQ(file.failures_said, on_the_callers_thread ? 0 : 1);  // the caller said its own
    EXPECT_EQ(file.recoveries_said, 1);
  }
}

}  // namespace
