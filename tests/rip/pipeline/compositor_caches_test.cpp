// The compositor's caches on their own: first store wins, the byte budget evicts what no strip
// still to come needs before what a later strip will read (of any sheet sharing the caches),
// and the count limits.

#include "rip/pipeline/compositor_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace ryn;

std::shared_ptr<const LoadedImage> image_of(std::size_t bytes) {
  auto image = std::make_shared<LoadedImage>();
  image->pixels.assign(bytes, 7);
  return image;
}

TEST(CompositorCaches, BudgetEvictsFinishedSourcesFirst) {
  CompositorCaches caches(250);
  // Source a is read up to row 100, source b up to row 900; the strip at row 200 is in flight.
  auto frontier = std::make_shared<StripFrontier>();
  frontier->start_sheet({{"a#0", 100}, {"b#0", 900}});
  frontier->note_strip_begin(200);
  caches.attach_frontier(frontier);
  const auto b = image_of(100);
  EXPECT_EQ(caches.keep_image("b", b, "b#0"), b);
  // Kept first, looked up after: the lookup must see the image just stored.
  const auto a = caches.keep_image("a", image_of(100), "a#0");
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(caches.image("a"), a);
  // The first store wins.
  EXPECT_EQ(caches.keep_image("b", image_of(100), "b#0"), b);
  EXPECT_EQ(caches.bytes(), 200u);
  // Over budget: a (finished) goes although b is older.
  caches.keep_image("c", image_of(100), "c#0");
  EXPECT_EQ(caches.image("a"), nullptr);
  EXPECT_NE(caches.image("b"), nullptr);
  EXPECT_TRUE(caches.has_image("c"));
  EXPECT_EQ(caches.bytes(), 200u);
  // Nothing finished any more: the oldest goes.
  caches.keep_image("d", image_of(100), "b#0");
  EXPECT_EQ(caches.image("b"), nullptr);
  EXPECT_EQ(caches.image_count(), 2u);
  frontier->note_strip_end(200, 1000);
  caches.clear();
  EXPECT_EQ(caches.bytes(), 0u);
  EXPECT_EQ(caches.image_count(), 0u);
}

// Two sheets of one run share the caches: an entry stays while either sheet's strips to come read
// its source, and a sheet that is done no longer holds anything.
TEST(CompositorCaches, SheetsSharingTheCachesEachKeepWhatTheirStripsStillRead) {
  CompositorCaches caches(300);
  auto first = std::make_shared<StripFrontier>(), second = std::make_shared<StripFrontier>();
  first->start_sheet({{"a#0", 100}, {"b#0", 100}});
  second->start_sheet({{"a#0", 900}});
  first->note_strip_begin(500);  // the first sheet is past both sources
  second->note_strip_begin(0);   // the second still reads a
  caches.attach_frontier(first);
  caches.attach_frontier(second);
  caches.keep_image("a", image_of(100), "a#0");
  caches.keep_image("b", image_of(100), "b#0");
  caches.keep_image("logo", image_of(100), "logo#0");  // no sheet has an item of it
  caches.keep_image("c", image_of(100), "c#0");
  // b, finished on the only sheet that reads it, goes; a, older, stays for the second sheet.
  EXPECT_NE(caches.image("a"), nullptr);
  EXPECT_EQ(caches.image("b"), nullptr);
  EXPECT_NE(caches.image("logo"), nullptr);
  // Once the second sheet is done, a is needed by no one and goes before the newer entries.
  caches.detach_frontier(second.get());
  caches.keep_image("d", image_of(100), "d#0");
  EXPECT_EQ(caches.image("a"), nullptr);
  EXPECT_NE(caches.image("logo"), nullptr);
  EXPECT_NE(caches.image("c"), nullptr);
  EXPECT_NE(caches.image("d"), nullptr);
}

TEST(CompositorCaches, SourcesLocksAndClassifications) {
  CompositorCaches caches(1u << 30);
  const std::shared_ptr<std::mutex> lock = caches.source_lock("s");
  EXPECT_EQ(caches.source_lock("s"), lock);  // one lock per source while it is held
  EXPECT_FALSE(caches.classification("k").has_value());
  caches.keep_classification("k", true);
  caches.keep_classification("k", false);  // the first answer stays
  EXPECT_EQ(caches.classification("k"), std::optional<bool>(true));
  for (int i = 0; i < 70; ++i) caches.keep_classification("c" + std::to_string(i), false);
  EXPECT_FALSE(caches.classification("k").has_value());  // at most 64, oldest first out
  EXPECT_TRUE(caches.classification("c69").has_value());
  EXPECT_EQ(caches.source("missing"), nullptr);
}

}  // namespace
