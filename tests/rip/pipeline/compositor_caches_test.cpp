// The compositor's caches on their own: first store wins, the byte budget evicts what no strip
// still to come needs before what a later strip will read (of any sheet sharing the caches),
// what no strip or sheet to come reads is released, sources are charged by what they hold, the
// strip frontier's rule, and the count limits.

#include "rip/pipeline/compositor_caches.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
  frontier->start_sheet({{"a#0", {0, 100}}, {"b#0", {0, 900}}});
  frontier->note_strip_begin(200, 1000);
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
  first->start_sheet({{"a#0", {0, 100}}, {"b#0", {0, 100}}});
  second->start_sheet({{"a#0", {0, 900}}});
  first->note_strip_begin(500, 600);  // the first sheet is past both sources
  second->note_strip_begin(0, 100);    // the second still reads a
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

// A row reader that holds `bytes` of pixels.
class HeldSource final : public ItemRasterSource {
 public:
  explicit HeldSource(std::uint64_t bytes) : bytes_(bytes) {}
  const LoadedImage& metadata() const override { return meta_; }
  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override { return "held"; }
  std::uint64_t held_bytes() const override { return bytes_; }
  bool read_rows(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>&, std::string*) override {
    return false;
  }

 private:
  std::uint64_t bytes_;
  LoadedImage meta_;
};

// After a strip, whatever no strip to come and no sheet still to start reads goes, of every kind;
// what no sheet has an item of (the logo) stays; a sheet that is done releases what it alone read.
TEST(CompositorCaches, WhatNothingWillReadAgainIsReleased) {
  CompositorCaches caches(1u << 20);
  auto sheet = std::make_shared<StripFrontier>();
  sheet->start_sheet({{"a#0", {0, 100}}, {"b#0", {50, 900}}, {"later#0", {0, 100}}});
  caches.attach_frontier(sheet);
  caches.expect_sheet_sources({"later#0"});  // a sheet still to start reads it too
  caches.keep_image("a", image_of(10), "a#0");
  caches.keep_image("b", image_of(10), "b#0");
  caches.keep_image("logo", image_of(10), "logo#0");
  caches.keep_image("later", image_of(10), "later#0");
  caches.keep_source("a-rows", std::make_shared<HeldSource>(10), "a#0");
  EXPECT_EQ(caches.bytes(), 50u);
  sheet->note_strip_begin(0, 200);
  caches.release_finished();  // strip in flight: everything stays
  EXPECT_EQ(caches.image_count(), 4u);
  sheet->note_strip_end(0, 200);
  caches.release_finished();
  EXPECT_EQ(caches.image("a"), nullptr);
  EXPECT_EQ(caches.source("a-rows"), nullptr);
  EXPECT_NE(caches.image("b"), nullptr);
  EXPECT_NE(caches.image("logo"), nullptr);
  EXPECT_NE(caches.image("later"), nullptr);
  EXPECT_EQ(caches.bytes(), 30u);
  caches.sheet_begins({"later#0"});  // the sheet to come began elsewhere and is done with it
  caches.detach_frontier(sheet.get());
  EXPECT_EQ(caches.image("b"), nullptr);
  EXPECT_EQ(caches.image("later"), nullptr);
  EXPECT_NE(caches.image("logo"), nullptr);
  EXPECT_EQ(caches.bytes(), 10u);
}

// An open source is charged by the pixels it holds: one that finds no room is not kept, and
// forgetting it gives its bytes back.
TEST(CompositorCaches, SourcesAreChargedByThePixelsTheyHold) {
  CompositorCaches caches(100);
  const auto page = std::make_shared<HeldSource>(60);
  EXPECT_EQ(caches.keep_source("p", page, "p#0"), page);
  EXPECT_EQ(caches.bytes(), 60u);
  const auto big = std::make_shared<HeldSource>(101);
  EXPECT_EQ(caches.keep_source("big", big, "big#0"), big);  // used, not kept
  EXPECT_EQ(caches.source("big"), nullptr);
  EXPECT_EQ(caches.keep_source("q", std::make_shared<HeldSource>(60), "q#0")->held_bytes(), 60u);
  EXPECT_EQ(caches.source("p"), nullptr);  // the older page made room
  EXPECT_EQ(caches.bytes(), 60u);
  caches.forget_source("q", caches.source("q"));
  EXPECT_EQ(caches.bytes(), 0u);
}

// Whether a strip of the sheet still to come reads a source, for the orders strips come in.
TEST(StripFrontier, AStripToComeReadsTheRowsBeyondTheStripsDone) {
  struct Case {
    const char* what;
    StripOrder order;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> done;  // strips done, in order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> in_flight;  // begun in this order
    SourceRows rows;
    bool needed;
  } cases[] = {
      {"nothing composed yet", {}, {}, {}, {0, 10}, true},
      {"ends above the strip in flight", {}, {}, {{100, 200}}, {0, 100}, false},
      {"meets the strip in flight", {}, {}, {{100, 200}}, {0, 101}, true},
      // Strips composed at once (the print-locked road): the first of those in flight still
      // reads what the later ones have passed.
      {"read by the first of several strips in flight", {}, {}, {{100, 200}, {200, 300}, {300, 400}},
       {50, 150}, true},
      {"above every strip in flight", {}, {}, {{100, 200}, {200, 300}}, {0, 100}, false},
      {"ends where the strips done end", {}, {{0, 100}}, {}, {0, 100}, false},
      {"goes on below them", {}, {{0, 100}}, {}, {0, 101}, true},
      // With halo rows the next strip composes rows 92.. again: a source ending at row 95 is
      // read by it.
      {"in the rows the next strip composes again", {false, 8}, {{0, 100}}, {}, {0, 95}, true},
      {"above them", {false, 8}, {{0, 100}}, {}, {0, 92}, false},
      // Bottom strip first: what lies above the strips done is still to come.
      {"bottom first, above the strips done", {true, 0}, {{200, 300}, {100, 200}}, {},
       {50, 150}, true},
      {"bottom first, below them", {true, 0}, {{200, 300}, {100, 200}}, {}, {100, 150}, false},
      {"bottom first, in the rows composed again", {true, 8}, {{200, 300}}, {}, {205, 250},
       true},
      {"bottom first, below the strip in flight", {true, 0}, {}, {{100, 200}}, {200, 300}, false},
      {"bottom first, read by the first of several strips in flight", {true, 0}, {},
       {{300, 400}, {200, 300}, {100, 200}}, {350, 380}, true},
      {"bottom first, below every strip in flight", {true, 0}, {}, {{300, 400}, {200, 300}},
       {400, 500}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StripFrontier frontier;
    frontier.start_sheet({{"s#0", c.rows}}, c.order);
    for (const auto& [y0, end] : c.done) {
      frontier.note_strip_begin(y0, end);
      frontier.note_strip_end(y0, end);
    }
    for (const auto& [y0, end] : c.in_flight) frontier.note_strip_begin(y0, end);
    EXPECT_EQ(frontier.still_needs("s#0"), std::optional<bool>(c.needed));
    EXPECT_EQ(frontier.still_needs("other#0"), std::nullopt);
  }
  // Composed item by item: no row above the first item to come is read again.
  StripFrontier items;
  items.start_sheet({{"a#0", {0, 100}}, {"b#0", {80, 300}}});
  items.note_done_to(120);
  EXPECT_EQ(items.still_needs("a#0"), std::optional<bool>(false));
  EXPECT_EQ(items.still_needs("b#0"), std::optional<bool>(true));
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
