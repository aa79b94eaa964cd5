// Pins the exact layouts of box nesting: with the random orders drawn from a fixed seed, every
// item's position, placed size and rotation, every unplaced copy's reason and the score must come
// out bit for bit as recorded. The packers' speed-ups must keep every choice, tie-breaks included.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nesting/box_nest.h"
#include "nesting/nesting_layout.h"
#include "nesting/nesting_test_items.h"
#include "nesting/rect_packers.h"

namespace ryn {
namespace {

using nesting_test::sheet;

// A running 64-bit FNV-1a hash. The result depends on the order of the calls as well as on their
// data, so moving or adding a call in layout_hash invalidates all the recorded values.
class LayoutHash {
 public:
  // The XOR comes before the multiplication, byte by byte; swapping the two would give a different
  // hash. Zero bytes matter too, since the multiplication still changes the state.
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ull;
  }
  // The length goes in first, so neighbouring strings cannot run together: "ab" then "c" hashes
  // differently from "a" then "bc".
  void text(const std::string& s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  // Hashes the bit pattern rather than a rounded value, so a difference in the last bit, or
  // between 0.0 and -0.0, changes the result.
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bytes(&bits, sizeof bits);
  }
  // Bytes are taken in memory order, which ties the recorded values to machines of the same byte
  // order.
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// Exact bits of everything a layout decides, plus the sheets' content signatures.
std::uint64_t layout_hash(const NestLayoutResult& result) {
  LayoutHash h;
  // Each list is preceded by its size, so an item that moves from one sheet to the next changes
  // the hash even when the sequence of items stays the same.
  h.u64(result.sheets.size());
  for (const Sheet& s : result.sheets) {
    h.u64(sheet_content_signature(s));
    h.f32(s.length_in);
    h.u64(s.items.size());
    for (const SheetItem& it : s.items) {
      h.text(it.id);
      h.f32(it.x_in);
      h.f32(it.y_in);
      h.f32(it.width_in);
      h.f32(it.height_in);
      h.f32(it.content_width_in);
      h.f32(it.content_height_in);
      h.u64(it.rotated ? 1 : 0);
    }
  }
  h.u64(result.unplaced.size());
  for (const UnplacedItem& u : result.unplaced) {
    h.text(u.id);
    h.text(u.reason);
  }
  // The score is narrowed to 32 unsigned bits before it is widened, so a negative value would be
  // extended with zeros.
  h.u64(static_cast<std::uint32_t>(result.score));
  return h.value();
}

// Sizes are passed on unchecked, because unfit_and_invalid needs items with a zero and a NaN side.
NestItem source(const std::string& id, float w, float h, int quantity) {
  NestItem it;
  it.source_id = id;
  it.image_path = "/art/" + id + ".png";
  it.width_in = w;
  it.height_in = h;
  it.quantity = quantity;
  it.display_name = id;
  return it;
}

// Sizes from the engine's raw output (standardised), so the inputs are the same everywhere.
std::vector<NestItem> mixed_sources(unsigned seed, int count, float min_in, float max_in,
                                    int max_quantity) {
  // Width, height and quantity are drawn in separate statements, which fixes the order of the
  // draws. The remainder runs from 0 to 999, so both limits can be reached: with limits 0.5 and 9,
  // a remainder of 333 gives 0.5 + 8.5 / 3, about 3.33. The quantity runs from 1 to max_quantity,
  // which must be positive for the remainder to be defined.
  std::mt19937 rng(seed);
  std::vector<NestItem> items;
  for (int i = 0; i < count; ++i) {
    const float w = min_in + (max_in - min_in) * static_cast<float>(rng() % 1000) / 999.0f;
    const float h = min_in + (max_in - min_in) * static_cast<float>(rng() % 1000) / 999.0f;
    const int q = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_quantity));
    items.push_back(source("s" + std::to_string(i), w, h, q));
  }
  return items;
}

// One input with its three recorded hashes. A run value of 0 marks the whole case as unrecorded,
// and the other two hashes are then not compared either.
struct GoldenCase {
  const char* name;
  NestingLayout layout;
  std::vector<NestItem> items;
  // Whole run; then the free-rectangle packer in modes 0 and 1 on one random order, unfinished.
  std::uint64_t run;
  std::uint64_t mode0;
  std::uint64_t mode1;
};

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  // Turning a square changes nothing, so both packer modes are recorded with the same hash here
  // and in the next case.
  cases.push_back({"half_inch_copies_gap",
                   sheet(23, 40, 0.5f),
                   {source("dot", 0.5f, 0.5f, 2000)},
                   0xA011CAFBCCC125CAull,
                   0xA3C50D98E9BEEFBEull,
                   0xA3C50D98E9BEEFBEull});
  cases.push_back({"one_inch_copies_no_gap",
                   sheet(23, 30),
                   {source("sq", 1, 1, 1500)},
                   0xFF7BDA9D0329B4D0ull,
                   0x7E2BAFDE8CC32136ull,
                   0x7E2BAFDE8CC32136ull});
  cases.push_back({"mixed_sizes_gap", sheet(23, 120, 0.25f), mixed_sources(11, 40, 0.5f, 9, 12),
                   0x6A117C72866CC23Cull, 0x431BF8A32F300668ull, 0x6FEE1A73697A5906ull});
  cases.push_back({"mixed_small_many", sheet(22, 60, 0.125f), mixed_sources(12, 25, 0.3f, 3, 60),
                   0xBDD65249DD1AC119ull, 0x3746ECAD4ED970CFull, 0x75A51A35CC060459ull});
  // On a 23-wide sheet "wide" can only be placed turned and "tall" only upright, since a side of
  // 30 fits along the length of 50 alone. "edge" is 0.005 wider than the sheet, which exercises
  // the width tolerance.
  cases.push_back({"tall_and_wide_turned",
                   sheet(23, 50, 0.5f),
                   {source("tall", 2, 30, 6), source("wide", 30, 4, 5), source("long", 22, 1.5f, 9),
                    source("tiny", 0.7f, 1.3f, 80), source("edge", 23.005f, 2, 3)},
                   0xAC88EB5BF424ED8Bull,
                   0xE8B0E710296C640Dull,
                   0xCF37025DA72FFDC0ull});
  // "toolong" fits neither way: its side of 25 exceeds both the width of 23 and the length of 20.
  // The "zero" and "nan" items reach only the whole run, as the test filters them out before
  // calling the packer directly.
  cases.push_back(
      {"unfit_and_invalid",
       sheet(23, 20, 0.25f),
       {source("huge", 30, 130, 2), source("zero", 0, 3, 2),
        source("nan", 2, std::numeric_limits<float>::quiet_NaN(), 1), source("ok", 3, 4, 30),
        source("toolong", 5, 25, 2), source("x", 1.1f, 0.9f, 50)},
       0x3C2E1CA48186C5E6ull,
       0x0B43BC3388A7F153ull,
       0xC8ED67BCAEFEA2F8ull});
  cases.push_back({"sheet_limit", sheet(12, 10, 0.2f, 3), mixed_sources(13, 10, 0.5f, 4, 40),
                   0xA6F4AD80C8BFEFEDull, 0x76D0E94F21C7BE09ull, 0x69C58C80243C1240ull});
  // The items cover 60 + 60 + 60 = 180 square units, so sheets of 100 cannot hold them on fewer
  // than two. Whole-number sides without a gap make many positions tie exactly.
  cases.push_back({"exact_tiles_no_gap",
                   sheet(10, 10),
                   {source("a", 2, 1, 30), source("b", 1, 2, 30), source("c", 1, 1, 60)},
                   0x1E06305F79C8DD70ull,
                   0x3CEE73D0B593EACEull,
                   0xFF143078543BDF36ull});
  // Sides such as 0.3 and 0.7 have no exact binary form, so sums of positions carry rounding that
  // the hash would reveal if additions were reordered.
  cases.push_back(
      {"fractional_sizes",
       sheet(17.3f, 33.7f, 0.1f),
       {source("p", 0.3f, 0.7f, 400), source("q", 1.7f, 0.45f, 150), source("r", 2.35f, 2.35f, 40)},
       0x3B0457FB73248913ull,
       0xAEE202E52933EC28ull,
       0x98106EE651287A83ull});
  cases.push_back({"narrow_many_sheets", sheet(5, 8, 0.3f), mixed_sources(14, 12, 0.4f, 4.5f, 15),
                   0xEA13365E5E3B5F1Eull, 0x4A3065C65AEF8E7Aull, 0x03BA9C8B63441BE1ull});
  cases.push_back({"many_distinct_sizes", sheet(23, 40, 0.2f), mixed_sources(15, 300, 0.3f, 6, 3),
                   0x8712B892A7ECAC94ull, 0xB54CA9051A3A164Aull, 0xA85C9AB04F7B8E8Bull});
  cases.push_back({"lonely_tall_items",
                   sheet(23, 200),
                   {source("pole", 3, 20, 2), source("box", 10, 10, 3), source("pin", 0.5f, 9, 4)},
                   0x2BEEACD63DC30DA1ull,
                   0x1BE155AC8FD57888ull,
                   0x1BE155AC8FD57888ull});
  return cases;
}

TEST(RectNestingGolden, LayoutsMatchTheRecordedOnes) {
  bool missing = false;
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh engine with the same seed, so adding, removing or reordering
    // cases leaves the other hashes alone.
    std::mt19937 rng(20240601u);
    const std::uint64_t run = layout_hash(c.layout.compute_nesting_layout(c.items, rng));

    std::vector<WorkItem> order;
    for (WorkItem& w : expand_nest_items(c.items)) {
      // The packer is called directly below, so copies without finite, positive sides are dropped
      // here first. The order of the remaining copies is kept, because the shuffle depends on it.
      if (std::isfinite(w.width_in) && std::isfinite(w.height_in) && w.width_in > 0 &&
          w.height_in > 0) {
        order.push_back(std::move(w));
      }
    }
    // A second engine keeps this order independent of how many numbers the whole run has drawn.
    // Both modes then pack the same order, so only the mode can make their hashes differ.
    std::mt19937 shuffle_rng(99u);
    shuffle_work_items(order, shuffle_rng);
    const std::uint64_t mode0 = layout_hash(pack_free_rectangles(c.layout, order, 0));
    const std::uint64_t mode1 = layout_hash(pack_free_rectangles(c.layout, order, 1));

    // An unrecorded case prints its three hashes in the form the table uses and moves on, so one
    // run shows the values for all such cases. The test fails only after the loop.
    if (c.run == 0) {
      missing = true;
      std::printf("  %s: 0x%016" PRIX64 "ull, 0x%016" PRIX64 "ull, 0x%016" PRIX64 "ull\n", c.name,
                  run, mode0, mode1);
      continue;
    }
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(mode0, c.mode0);
    EXPECT_EQ(mode1, c.mode1);
  }
  EXPECT_FALSE(missing) << "golden values not recorded";
}

// The candidates shuffle index lists; they must come out as the copies themselves would.
TEST(RectNestingGolden, IndexShuffleMatchesTheCopyShuffle) {
  const std::vector<WorkItem> copies = expand_nest_items({source("a", 1, 2, 257)});
  // Both shuffles start from equal engines. The index list begins as 0, 1, 2 and so on, so after
  // shuffling, order[k] names the copy that the direct shuffle should have put at position k.
  for (unsigned seed : {1u, 2u, 77u}) {
    std::vector<WorkItem> shuffled = copies;
    std::vector<std::uint32_t> order(copies.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::mt19937 rng_a(seed);
    std::mt19937 rng_b(seed);
    shuffle_work_items(shuffled, rng_a);
    shuffle_work_order(order, rng_b);
    for (std::size_t k = 0; k < order.size(); ++k) {
      ASSERT_EQ(shuffled[k].id, copies[order[k]].id) << "seed " << seed << " position " << k;
    }
    // Equal next values show that both engines have advanced equally. Otherwise swapping one
    // shuffle for the other would alter whatever is drawn afterwards, and with it the layouts.
    EXPECT_EQ(rng_a(), rng_b());  // the same number of draws
  }
}

}  // namespace
}  // namespace ryn
