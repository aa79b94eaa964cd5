// The writer test of the hot folder's ready check, for files whose writing began before the
// watch was armed (a copy running when the program started).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hotfolder/hot_folder_write_watch.h"
#include "support/temp_dir.h"

namespace {

TEST(HotFolderWriteWatch, AWriteBegunBeforeTheArmStillCounts) {
  qelvo_test::TempDir dir("hot_watch");
  const std::string copying = dir.file("copying.png");
  const std::string done = dir.file("done.png");
  const std::string read_only = dir.file("read.png");
  std::ofstream(done) << "complete";
  std::ofstream(read_only) << "complete";
  // A writer that started before the watch and is idle now: the watch never sees its writes.
  const int writer = ::open(copying.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "part", 4), 4);
  const int reader = ::open(read_only.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ryn::HotFolderWriteWatch watch;
  ASSERT_TRUE(watch.arm(dir.path().string()));
  watch.drain();
  EXPECT_TRUE(watch.being_written(copying));
  EXPECT_FALSE(watch.being_written(done));
  EXPECT_FALSE(watch.being_written(read_only));  // open for reading only
  EXPECT_FALSE(watch.being_written(dir.file("missing.png")));
  ::close(writer);
  ::close(reader);

  // Without a watch the same test stands alone.
  ryn::HotFolderWriteWatch unarmed;
  const int again = ::open(done.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(unarmed.being_written(done));
  EXPECT_FALSE(unarmed.being_written(copying));
  ::close(again);
}

}  // namespace
