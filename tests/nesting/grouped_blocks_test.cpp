/*
 * Tests the grouped-block code on hand-built axis-aligned rectangles, so that every expected
 * width, count and length can be worked out by hand. Copies are gathered into contour sheets, and
 * a sheet is either split, outlined or compacted directly, or handed to build_group_block, which
 * appends a block with its rotation variants to a list. That list and the context it was built
 * with then go to the sequential packer or the block solver. Several tests keep one list or one
 * set of counters across calls, so the order of their steps matters.
 */
#include "nesting/grouped_blocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "nesting/placement_transforms.h"
#include "nesting/polygon_collision.h"

namespace ryn {
namespace {

// Every ring list gets the same counter-clockwise ring, and the bounds and box fields agree with
// it, so a result does not depend on which representation the tested code reads. All copies share
// one part id; only the copy id tells them apart.
ContourPlacement rect_placement(std::string id, double x, double y, double w, double h) {
  ContourPlacement p;
  p.copy_id = id;
  p.part_id = "part";
  const NestPolygon ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  p.contour = ring;
  p.outer_rings = {ring};
  p.preview_rings = {ring};
  p.collision_rings = {ring};
  p.ring_signs = {1};
  p.bounds = polygon_bounds(ring);
  p.ring_bounds = {p.bounds};
  p.x = x;
  p.y = y;
  p.box_x = x;
  p.box_y = y;
  p.box_w = w;
  p.box_h = h;
  return p;
}

// A row of `n` unit-high copies of width `w` with a 0.25 spacing, starting at (x, y).
std::vector<ContourPlacement> row(const std::string& name, int n, double w, double x, double y) {
  std::vector<ContourPlacement> out;
  for (int i = 0; i < n; ++i) {
    // The pitch is the width plus the spacing, so a row spans n * w + (n - 1) * 0.25: six copies
    // of 1.45 give 8.7 + 1.25 = 9.95.
    out.push_back(rect_placement(name + std::to_string(i), x + i * (w + 0.25), y, w, 1.0));
  }
  return out;
}

// Gap and length are held twice, in the request settings and in the context itself, and start out
// equal. A test that later changes only one of them makes the two differ.
GroupedBlockContext context(double width = 23.0, double length = 120.0) {
  GroupedBlockContext c;
  c.request.settings.sheet_w = width;
  c.request.settings.max_length = length;
  c.request.settings.gap = 0.25;
  c.gap = 0.25;
  c.max_length = length;
  return c;
}

TEST(GroupedBlocks, NormalizeMovesContentToTheOrigin) {
  ContourSheet sheet{{rect_placement("a", 2, 3, 4, 1.5)}, 9.0};
  const ContourSheet n = normalize_block(sheet);
  const PolygonBounds b = sheet_content_bounds(n);
  EXPECT_DOUBLE_EQ(b.min_x, 0.0);
  EXPECT_DOUBLE_EQ(b.min_y, 0.0);
  // The sheet came in with a length of 9.0; it is replaced by the content's own height of 1.5, not
  // by its old far edge at 4.5.
  EXPECT_DOUBLE_EQ(n.used_length, 1.5);
}

TEST(GroupedBlocks, SplitsRowsIntoCompoundAndChunkBlocks) {
  // The row starts at (5, 5), so a block whose content begins at 0 shows that the split also
  // normalizes its results.
  ContourSheet three{row("a", 3, 1, 5, 5), 0};
  std::uint64_t compound = 0, ordered = 0;
  std::vector<ContourSheet> blocks = split_group_into_blocks(three, 0.25, &compound, &ordered);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].placements.size(), 3u);
  EXPECT_DOUBLE_EQ(sheet_content_bounds(blocks[0]).min_x, 0.0);

  // Rows of 6 and 3, widths about 10 and 4: one compound block of 9.
  // A third, full row keeps the result at two blocks (one block alone would go to the
  // ordered-chunk fallback).
  ContourSheet pair{row("a", 6, 1.45, 0, 0), 0};
  // This row spans 3 * 1.17 + 0.5 = 4.01, about 0.4 of the 9.95 above it. It starts at y = 1.25,
  // which is the unit height plus the spacing.
  for (ContourPlacement& p : row("b", 3, 1.17, 0, 1.25)) pair.placements.push_back(p);
  for (ContourPlacement& p : row("c", 6, 1.45, 0, 2.5)) pair.placements.push_back(p);
  blocks = split_group_into_blocks(pair, 0.25, &compound, &ordered);
  EXPECT_EQ(compound, 1u);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].placements.size(), 9u);
  EXPECT_EQ(blocks[1].placements.size(), 6u);
  EXPECT_EQ(ordered, 0u);

  // Widths 10 and 9 (ratio 0.9): the row of 6 stays whole, the row of 3 becomes single copies.
  ContourSheet wide{row("a", 6, 1.45, 0, 0), 0};
  for (ContourPlacement& p : row("b", 3, 2.83, 0, 1.25)) wide.placements.push_back(p);
  // The counter still holds 1 from the previous split, so it is cleared before a split that must
  // form no compound block.
  compound = 0;
  blocks = split_group_into_blocks(wide, 0.25, &compound, &ordered);
  EXPECT_EQ(compound, 0u);
  // One block for the row of six plus three single copies.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].placements.size(), 6u);
  EXPECT_EQ(blocks[3].placements.size(), 1u);

  // One row only: the ordered-chunk estimate gives r <= 1, so the whole group stays one block.
  ContourSheet single{row("a", 8, 1, 0, 0), 0};
  blocks = split_group_into_blocks(single, 0.25, &compound, &ordered);
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(ordered, 0u);
}

TEST(GroupedBlocks, SilhouetteOfOneRectangleAndOfTwoSeparateShapes) {
  ContourSheet one{{rect_placement("a", 0, 0, 10, 5)}, 5};
  std::uint64_t loops = 0;
  // Starts as true so that the expected false can only come from the call writing it.
  bool hull = true;
  const NestPolygon s = block_silhouette_contour(one, 40, &loops, &hull);
  EXPECT_EQ(loops, 1u);
  EXPECT_FALSE(hull);
  ASSERT_EQ(s.size(), 4u);
  const PolygonBounds b = polygon_bounds(s);
  EXPECT_NEAR(b.width(), 10.0, 1e-9);
  EXPECT_NEAR(b.height(), 5.0, 1e-9);

  // The squares are 4 apart, so two loops are found, yet a single ring must come back within the
  // 40-vertex budget.
  ContourSheet two{{rect_placement("a", 0, 0, 3, 3), rect_placement("b", 7, 0, 3, 3)}, 3};
  const NestPolygon staircase = block_silhouette_contour(two, 40, &loops, &hull);
  EXPECT_EQ(loops, 2u);
  EXPECT_GE(staircase.size(), 3u);
  EXPECT_LE(staircase.size(), 40u);

  // With all rings removed, only the bounds and box fields still describe the copy. The silhouette
  // then still has four corners, while the component rings come back empty. Null output pointers
  // are accepted by both calls.
  ContourPlacement bare = rect_placement("c", 0, 0, 2, 1);
  bare.outer_rings.clear();
  bare.collision_rings.clear();
  bare.preview_rings.clear();
  bare.contour.clear();
  const ContourSheet empty{{bare}, 1};
  EXPECT_EQ(block_silhouette_contour(empty, 40, nullptr, nullptr).size(), 4u);
  EXPECT_TRUE(block_component_rings(empty, 40, 12, nullptr, nullptr).empty());
}

TEST(GroupedBlocks, VariantsAndTheirOrder) {
  GroupedBlockContext c = context();
  GroupedBlockStatistics stats;
  c.stats = &stats;
  std::vector<GroupBlock> list;
  build_group_block(c, list, ContourSheet{{rect_placement("sq", 1, 1, 4, 4)}, 5}, true, nullptr);
  ASSERT_EQ(list.size(), 1u);
  std::vector<double> rotations;
  for (const BlockVariant& v : list[0].variants) rotations.push_back(v.rotation);
  EXPECT_EQ(rotations, (std::vector<double>{0, 90, 270, 180}));
  EXPECT_EQ(list[0].variants[3].rotation_offset, 180.0);
  EXPECT_EQ(stats.orientation_variants, 4u);
  EXPECT_EQ(stats.block_loops, 1u);

  // 30 inches wide on a 23-inch sheet: only the quarter turns fit.
  build_group_block(c, list, ContourSheet{{rect_placement("w", 0, 0, 30, 2)}, 2}, false, nullptr);
  ASSERT_EQ(list.size(), 2u);
  // The index follows the position in the list, which still holds the square from above.
  EXPECT_EQ(list[1].index, 1u);
  ASSERT_EQ(list[1].variants.size(), 2u);
  EXPECT_EQ(list[1].variants[0].rotation, 90.0);
  // The block's width is that of its first variant: 30 x 2 turned by 90 degrees is 2 wide.
  EXPECT_NEAR(list[1].width, 2.0, 1e-9);

  // Fits nowhere: nothing appended, every copy reported as dropped.
  std::vector<UnplacedContour> dropped;
  // The 30 x 30 copy exceeds the 23-inch width in every quarter turn. The 1 x 1 copy would fit
  // alone, but a block is kept or dropped as a whole, so both are reported.
  build_group_block(c, list,
                    ContourSheet{{rect_placement("x", 0, 0, 30, 30), rect_placement("y", 31, 0, 1, 1)}, 30},
                    false, &dropped);
  EXPECT_EQ(list.size(), 2u);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].copy_id, "x");
  EXPECT_EQ(dropped[0].reason, "group block does not fit");
}

TEST(GroupedBlocks, ReducesOnlyAboveTheBudget) {
  NestPolygon ring;
  for (int i = 0; i < 41; ++i) {
    const double a = i * 2 * 3.14159265358979 / 41;
    ring.push_back({std::cos(a), std::sin(a)});
  }
  EXPECT_LE(reduce_polygon_vertices(ring, 40).size(), 40u);
  // Exactly 40 vertices remain, which is within the budget, so none may be removed.
  ring.pop_back();
  EXPECT_EQ(reduce_polygon_vertices(ring, 40).size(), 40u);

  // (1, 1) lies inside and (1, 0) on an edge, so only the four corners stay, in counter-clockwise
  // order.
  const NestPolygon hull = group_block_convex_hull({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 0}});
  EXPECT_EQ(hull.size(), 4u);
  EXPECT_GT(polygon_signed_area(hull), 0.0);
}

TEST(GroupedBlocks, ParseGroupBlockIndex) {
  EXPECT_EQ(parse_group_block_index("group-block-12"), (std::pair<std::uint64_t, bool>{12, true}));
  // A bare prefix parses as index 0 with success; a trailing letter or a different prefix fails.
  EXPECT_EQ(parse_group_block_index("group-block-"), (std::pair<std::uint64_t, bool>{0, true}));
  EXPECT_FALSE(parse_group_block_index("group-block-1a").second);
  EXPECT_FALSE(parse_group_block_index("block-1").second);
}

TEST(GroupedBlocks, SequentialFitAppendsThenFillsTheHole) {
  GroupedBlockContext c = context(10.0, 50.0);
  std::vector<GroupBlock> list;
  build_group_block(c, list, ContourSheet{{rect_placement("tall", 0, 0, 4, 6)}, 6}, false, nullptr);
  build_group_block(c, list, ContourSheet{{rect_placement("small", 0, 0, 3, 2)}, 2}, false, nullptr);
  // The counters start at 9, a value none of the results has, so each expectation proves that the
  // packer wrote its output.
  std::uint64_t rotated = 9, holes = 9, overlaps = 9, appended = 9;
  const auto fit = pack_group_blocks(c, list, &rotated, &holes, &overlaps, &appended);
  ASSERT_TRUE(fit.has_value());
  // The tall block lies turned (its lower variant first); the small one fits beside it, also
  // turned because that leaves the narrower sheet.
  EXPECT_EQ(appended, 1u);
  // Turned, the blocks measure 6 x 4 and 2 x 3. Side by side they need 6 + 0.25 + 2 = 8.25 of the
  // 10 available, so the second adds no length and the sheet stays 4 long.
  EXPECT_EQ(holes, 1u);
  EXPECT_EQ(overlaps, 0u);
  EXPECT_EQ(rotated, 2u);
  ASSERT_EQ(fit->sheets.size(), 1u);
  EXPECT_EQ(fit->placed, 2u);
  EXPECT_NEAR(fit->longest_sheet, 4.0, 1e-9);

  // A block longer than the sheet is unplaced under its block name.
  build_group_block(c, list, ContourSheet{{rect_placement("long", 0, 0, 9, 9)}, 9}, false, nullptr);
  // Shortened only after the 9 x 9 block was built under the limit of 50, so the block is in the
  // list and the packer has to reject it.
  c.max_length = 5.0;
  const auto short_sheet = pack_group_blocks(c, list, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(short_sheet.has_value());
  ASSERT_FALSE(short_sheet->unplaced.empty());
  EXPECT_EQ(short_sheet->unplaced[0].copy_id, "group-block-2");
  EXPECT_EQ(short_sheet->unplaced[0].reason, "group block does not fit");

  bool cancelled = false;
  c.cancelled = &cancelled;
  c.callbacks.cancel = [] { return true; };
  rotated = 7;
  EXPECT_FALSE(pack_group_blocks(c, list, &rotated, nullptr, nullptr, nullptr).has_value());
  EXPECT_TRUE(cancelled);
  // A cancelled run returns no value, raises the flag through the context and leaves the caller's
  // counter as it was.
  EXPECT_EQ(rotated, 7u);
}

TEST(GroupedBlocks, BlockSolverPlacesEveryBlockWithoutOverlap) {
  GroupedBlockContext c = context(10.0, 50.0);
  std::vector<GroupBlock> list;
  for (int i = 0; i < 3; ++i) {
    build_group_block(c, list, ContourSheet{row("r" + std::to_string(i), 3, 1, 0, 0), 1}, false,
                      nullptr);
  }
  const GroupedBlockSolverAttempt attempt = run_group_block_solver(c, list);
  EXPECT_TRUE(attempt.attempted);
  EXPECT_EQ(attempt.boundaries, 3u);
  ASSERT_TRUE(attempt.candidate.has_value());
  EXPECT_EQ(attempt.candidate->placed_blocks, 3u);
  // Blocks and copies are counted separately: three blocks of three copies make nine.
  EXPECT_EQ(attempt.candidate->placed, 9u);
  for (const ContourSheet& sheet : attempt.candidate->sheets) {
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
      for (std::size_t j = i + 1; j < sheet.placements.size(); ++j) {
        // Neighbours within a row sit exactly 0.25 apart, so a distance equal to the gap must not
        // count as a collision.
        EXPECT_FALSE(placements_collide(sheet.placements[i], sheet.placements[j], 0.25));
      }
    }
  }
  // A single block leaves nothing to arrange, and the solver reports that it made no attempt.
  const std::vector<GroupBlock> one(list.begin(), list.begin() + 1);
  EXPECT_FALSE(run_group_block_solver(c, one).attempted);
}

TEST(GroupedBlocks, CompactionSlidesTheFirstRowToTheStart) {
  ContourSheet sheet{{rect_placement("a", 0, 2, 2, 1), rect_placement("b", 3, 2, 2, 1)}, 3};
  // Both copies start at y = 2 and form one row; moving it to 0 shortens the used length from 3 to
  // 1.
  EXPECT_EQ(compact_sheet_rows(sheet, 10, 10, 0.0), 1u);
  EXPECT_NEAR(sheet_content_bounds(sheet).min_y, 0.0, 1e-12);
  EXPECT_NEAR(sheet.used_length, 1.0, 1e-12);
  ContourSheet single{{rect_placement("a", 0, 2, 2, 1)}, 3};
  // A sheet with one copy is left alone, even though it also starts at y = 2.
  EXPECT_EQ(compact_sheet_rows(single, 10, 10, 0.0), 0u);
}

}  // namespace
}  // namespace ryn
