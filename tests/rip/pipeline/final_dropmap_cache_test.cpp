// The print-locked pipeline's bundle cache and strip assembler.

#include "rip/pipeline/final_dropmap_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/error_of.h"

namespace {

using namespace ryn;
using qelvo_test::error_of;

// Fills every plane with one value, so a test can tell from a single byte which bundle was copied
// there.
FinalDropMapBundle bundle(std::uint32_t w, std::uint32_t h, std::size_t channels,
                          std::uint8_t value = 1) {
  FinalDropMapBundle b;
  b.planes.resize(channels);
  for (DropMap& p : b.planes) {
    p.width = w;
    p.height = h;
    p.data.assign(std::size_t{w} * h, value);
  }
  b.planes.shrink_to_fit();
  return b;
}

TEST(FinalDropMapCache, BuildsOnceFailsForGoodAndEvictsTheLeastRecentlyUsed) {
  // The budget is measured in real bundles, so exactly three of these fit and a fourth needs an
  // eviction.
  const std::uint64_t size = bundle(10, 10, 2).byte_size();
  FinalDropMapCache cache(3 * size);
  EXPECT_EQ(FinalDropMapBundle::estimate_bytes(10, 10, 2), size);
  // An estimate equal to the budget is accepted; one byte more is refused untouched.
  EXPECT_EQ(
      error_of([&] { cache.get_or_build("k", 3 * size + 1, [] { return bundle(1, 1, 1); }, {}); }),
      "FinalDropMapCache: entry estimate exceeds cache budget");
  // The refusal happens before the lookup is counted as a miss.
  EXPECT_EQ(cache.stats().misses, 0u);

  // Shared by `build` and `failing`, so the expected counts below cover both.
  int builds = 0;
  auto build = [&builds] {
    ++builds;
    return bundle(10, 10, 2);
  };
  auto a = cache.get_or_build("a", size, build, {});
  // Comparing the returned handles shows that the second call got the same bundle, not an equal
  // copy.
  EXPECT_EQ(cache.get_or_build("a", size, build, {}), a);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(cache.stats().hits, 1u);
  EXPECT_EQ(cache.stats().published_bytes, size);

  // A failed build is final for its key and releases its reservation.
  auto failing = [&builds]() -> FinalDropMapBundle {
    ++builds;
    throw std::runtime_error("decode failed");
  };
  EXPECT_EQ(error_of([&] { cache.get_or_build("bad", size, failing, {}); }), "decode failed");
  EXPECT_EQ(error_of([&] { cache.get_or_build("bad", size, failing, {}); }), "decode failed");
  // One build for "a" and one for "bad": the second request for "bad" repeats the stored error
  // without running the builder.
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(cache.stats().failures, 1u);
  EXPECT_EQ(cache.stats().reserved_bytes, 0u);
  EXPECT_EQ(error_of([&] {
              cache.get_or_build("odd", size,
                                 [] {
                                   FinalDropMapBundle b = bundle(10, 10, 2);
                                   // Plane 1 now claims 9 rows while its data still holds 100
                                   // bytes and plane 0 has 10 rows. The size estimate fits, so
                                   // only the check of the finished bundle can refuse it.
                                   b.planes[1].height = 9;
                                   return b;
                                 },
                                 {});
            }),
            "FinalDropMapBundle: channel dimensions or storage mismatch");
  // The last argument is the cancel check. The empty one used elsewhere means the call cannot be
  // cancelled.
  EXPECT_EQ(error_of([&] { cache.get_or_build("c", size, build, [] { return true; }); }),
            "FinalDropMapCache: operation cancelled");

  // "a" is held by this caller: it stays; "b" (unreferenced, oldest) goes for "d".
  cache.get_or_build("b", size, build, {});
  cache.get_or_build("c2", size, build, {});
  // "a", "b" and "c2" already fill the three places, so this insert must evict one. The failed and
  // cancelled keys above take up no budget, otherwise the eviction count would be higher than 1.
  cache.get_or_build("d", size, build, {});
  EXPECT_EQ(cache.stats().evictions, 1u);
  EXPECT_EQ(cache.get_or_build("a", size, build, {}), a);
  // Taken after the hit on "a", so the difference below belongs to "b" alone.
  const int before = builds;
  cache.get_or_build("b", size, build, {});  // rebuilt after its eviction
  EXPECT_EQ(builds, before + 1);
  const std::uint64_t peak = cache.stats().peak_bytes;
  EXPECT_LE(peak, 3 * size);
  EXPECT_GE(peak, cache.stats().published_bytes);

  // Every ready bundle held by a caller: nothing can make room.
  FinalDropMapCache pinned(size);
  // The handle has to stay in a named variable. If the result were dropped, "x" would be
  // unreferenced and could be evicted for "y".
  const auto held = pinned.get_or_build("x", size, build, {});
  EXPECT_EQ(error_of([&] { pinned.get_or_build("y", size, build, {}); }),
            "FinalDropMapCache: budget is pinned by active entries");
}

TEST(FinalDropMapCache, ConcurrentCallersOfOneKeyShareOneBuild) {
  FinalDropMapCache cache(1u << 20);
  std::atomic<int> builds{0};
  std::promise<void> started;
  std::shared_future<void> go = std::shared_future<void>(started.get_future());
  std::promise<void> release;
  std::shared_future<void> finish = release.get_future().share();
  auto build = [&] {
    ++builds;
    // A promise can be set only once, so a second build would throw here as well as raise the
    // count.
    started.set_value();
    finish.wait();
    return bundle(4, 4, 1);
  };
  // The async policy forces a real thread. A deferred call would not start until get(), and the
  // wait below would never end.
  auto first =
      std::async(std::launch::async, [&] { return cache.get_or_build("k", 64, build, {}); });
  // From here on the first caller is known to be inside the builder, so the second one meets an
  // unfinished entry.
  go.wait();
  auto second =
      std::async(std::launch::async, [&] { return cache.get_or_build("k", 64, build, {}); });
  while (cache.stats().waits == 0) std::this_thread::yield();
  // Released only after a wait was counted. Otherwise the second caller could arrive after the
  // build had finished and pass as an ordinary cache hit.
  release.set_value();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(builds.load(), 1);
  // The caller that waited is counted as a hit.
  EXPECT_EQ(cache.stats().hits, 1u);
}

TEST(DropMapStripAssembler, PlacesClipsAndRefuses) {
  // A 20 x 10 sheet, strip rows 4..7.
  DropMapStripAssembler strip(20, 10, 4, 4, 2);
  strip.place(bundle(5, 6, 2, 3), 0, 0, 1);   // rows 0..5: rows 4 and 5 land
  strip.place(bundle(5, 6, 2, 2), 5, 4, 2);   // touches the first at column 5
  strip.place(bundle(5, 2, 2, 1), 15, 8, 3);  // bottom row on the sheet's last row, below
  // Two channels, each with 2 rows of 5 from the first bundle and 4 rows of 5 from the second: 60
  // bytes. The third adds nothing.
  EXPECT_EQ(strip.copied_bytes(), 2u * (2 * 5 + 4 * 5));
  EXPECT_EQ(strip.planes()[1].data[0], 3);           // row 4, column 0
  EXPECT_EQ(strip.planes()[0].data[2 * 20 + 0], 0);  // row 6, column 0: nothing
  EXPECT_EQ(strip.planes()[0].data[3 * 20 + 9], 2);  // row 7, column 9
  // Covers columns 9 and 10 in rows 5 and 6, and column 9 belongs to the second placement, which
  // spans columns 5 to 9.
  EXPECT_EQ(error_of([&] { strip.place(bundle(2, 2, 2), 9, 5, 4); }),
            "DropMapStripAssembler: overlapping placement rectangles");
  // Columns 19 and 20 pass the 20-column sheet. It is refused even though rows 0 and 1 lie outside
  // the strip.
  EXPECT_EQ(error_of([&] { strip.place(bundle(2, 2, 2), 19, 0, 4); }),
            "DropMapStripAssembler: placement is clipped by sheet bounds");
  // The spot at column 12 is free, so the token, the largest 32-bit value, is the only reason to
  // refuse.
  EXPECT_EQ(error_of([&] { strip.place(bundle(2, 2, 2), 12, 4, 4294967295u); }),
            "DropMapStripAssembler: placement token exceeds owner range");
  EXPECT_EQ(error_of([&] { strip.place(bundle(2, 2, 1), 12, 4, 4); }),
            "DropMapStripAssembler: channel count mismatch");
  // Rows 8 to 10 would run past a sheet of 10 rows.
  EXPECT_EQ(error_of([&] { DropMapStripAssembler(20, 10, 8, 3, 1); }),
            "DropMapStripAssembler: invalid strip geometry");
  // The right side is the pixel data alone, 160 bytes. The assembler's bookkeeping counts on top
  // of it.
  EXPECT_GT(strip.memory_bytes(), 2u * 20 * 4);
  // 65536 x 32768 is exactly 2 GiB, so one more row passes the cap.
  EXPECT_EQ(error_of([] { DropMapStripAssembler(65536, 32769, 0, 32769, 1); }),
            "DropMap: allocation exceeds 2 GiB cap");
}

}  // namespace
