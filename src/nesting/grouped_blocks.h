#pragma once

// Grouped vector nesting works on blocks: the placed copies of one source group, nested on their
// own, are cut into rigid blocks (rows, compound rows, chunks) which are then packed onto the
// real sheets. This header holds the block records, the cutting of a group sheet into blocks,
// the block descriptions (silhouette, component rings, orientation variants), the block solver
// that lays blocks out through deterministic vector nesting, the sequential block fit, and the
// measuring of a finished arrangement. Everything runs on the caller's thread except that two
// block-solver attempts may run at once on separate block lists; the context is only read there.
//
// Lengths are inches; x runs across the sheet, y along the roll from the sheet's start.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "nesting/contour_backend_records.h"
#include "nesting/contour_records.h"

namespace ryn {

inline constexpr const char* kGroupBlockPrefix = "group-block-";
inline constexpr const char* kGroupBlockDoesNotFit = "group block does not fit";

struct BlockVariant {
  std::vector<ContourPlacement> placements;
  double used_length = 0.0;
  double width = 0.0;
  double height = 0.0;
  double area = 0.0;
  double rotation = 0.0;         // [0, 360)
  double rotation_offset = 0.0;  // min(360 - rotation, rotation)
};

struct GroupBlock {
  std::vector<ContourPlacement> placements;
  double used_length = 0.0;
  std::vector<BlockVariant> variants;  // preferred first
  NestPolygon silhouette;
  NestPolygonSet components;
  std::uint64_t silhouette_vertices = 0;
  std::uint64_t component_count = 0;
  std::uint64_t component_vertices = 0;
  double width = 0.0;
  double height = 0.0;
  double area = 0.0;
  std::uint64_t index = 0;
};

struct GroupedLayoutCandidate {
  bool ok = false;
  std::vector<ContourSheet> sheets;
  std::vector<UnplacedContour> unplaced;
  std::uint64_t placed = 0;
  std::uint64_t sheet_count = 0;
  std::uint64_t rotated_blocks = 0;
  std::uint64_t placed_blocks = 0;
  double longest_sheet = 0.0;
  double total_length = 0.0;
  double widest_content = 0.0;
  double content_area = 0.0;
};

struct GroupedBlockSolverAttempt {
  std::optional<GroupedLayoutCandidate> candidate;
  VectorNestingCounters solver_counters;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t boundaries = 0;
  std::uint64_t boundary_vertices = 0;
  bool attempted = false;
  bool cancelled = false;
};

// Counters of one grouped run, reported in its statistics line.
struct GroupedBlockStatistics {
  std::uint64_t groups = 0;
  std::uint64_t group_sheets = 0;
  std::uint64_t row_blocks = 0;
  std::uint64_t compound_blocks = 0;
  std::uint64_t ordered_chunk_blocks = 0;
  std::uint64_t split_sheets = 0;
  std::uint64_t orientation_variants = 0;
  std::uint64_t block_contours = 0;
  std::uint64_t block_vertices = 0;
  std::uint64_t block_components = 0;
  std::uint64_t block_component_vertices = 0;
  std::uint64_t block_loops = 0;
  std::uint64_t block_hulls = 0;
  std::uint64_t block_contour_ms = 0;
  std::uint64_t group_cache_hits = 0;
  std::uint64_t group_cache_misses = 0;
  std::uint64_t block_layout_ms = 0;
  std::int32_t block_parallel = 0;
  std::uint64_t solver_boundaries = 0;
  std::uint64_t solver_boundary_vertices = 0;
};

// What the block operations of one grouped run read. `unplaced` are the entries every layout
// built from a block list starts with.
struct GroupedBlockContext {
  ExperimentalContourBackendRequest request;  // settings only; parts are not read
  ExperimentalContourBackendCallbacks callbacks;
  double gap = 0.0;         // the request's gap, 0 when not above 0
  double max_length = 0.01;  // the request's max_length, at least 0.01
  std::vector<UnplacedContour> unplaced;
  GroupedBlockStatistics* stats = nullptr;  // may be null: nothing is counted
  bool* cancelled = nullptr;                // the run's shared cancelled flag; may be null

  bool cancel_requested() const { return callbacks.cancel && callbacks.cancel(); }
};

// Records and blocks.
ContourSheet normalize_block(ContourSheet sheet);
bool same_row_bounds(const PolygonBounds& row, const PolygonBounds& bounds);
void push_placement_block(std::vector<ContourSheet>& blocks,
                          std::vector<ContourPlacement> placements);
std::vector<ContourSheet> split_group_into_blocks(const ContourSheet& group, double gap,
                                                  std::uint64_t* compound_blocks,
                                                  std::uint64_t* ordered_chunk_blocks);
bool split_group_into_ordered_chunks(const ContourSheet& group, double gap,
                                     std::vector<ContourSheet>& blocks,
                                     std::uint64_t* ordered_chunk_blocks);

// Silhouettes, components and variants. `dropped` (may be null) receives one "group block does
// not fit" entry per placement of a block that fits in no orientation.
void build_group_block(const GroupedBlockContext& context, std::vector<GroupBlock>& list,
                       ContourSheet block, bool count_statistics,
                       std::vector<UnplacedContour>* dropped);
void build_block_variants(const GroupedBlockContext& context, GroupBlock& block,
                          bool count_statistics);
ContourSheet rotated_sheet_copy(const std::vector<ContourPlacement>& placements,
                                double used_length, double degrees);
NestPolygon block_silhouette_contour(const ContourSheet& block, std::size_t budget,
                                     std::uint64_t* loops, bool* hull_used);
NestPolygonSet block_component_rings(const ContourSheet& block, std::size_t budget,
                                     std::size_t most, std::uint64_t* ring_count,
                                     std::uint64_t* vertex_count);
NestPolygon reduce_polygon_vertices(const NestPolygon& ring, std::size_t budget);
// Counter-clockwise monotone-chain hull (the contour solvers have their own convex_hull with
// other tolerances).
NestPolygon group_block_convex_hull(const NestPolygon& points);
bool point_in_polygon_set(const NestPolygonSet& rings, NestPoint point);

// Block solver and layout evaluation.
GroupedBlockSolverAttempt run_group_block_solver(const GroupedBlockContext& context,
                                                 const std::vector<GroupBlock>& blocks);
std::pair<std::uint64_t, bool> parse_group_block_index(const std::string& id);
bool block_fits_on_sheet(const ContourSheet& sheet, const ContourSheet& block, double width,
                         double length, double dx, double dy, double gap);
// (dx, dy, found)
std::tuple<double, double, bool> find_nearest_free_block_position(
    const ContourSheet& sheet, const ContourSheet& block, double width, double length,
    double preferred_dx, double preferred_dy, double gap);
GroupedLayoutCandidate evaluate_layout_candidate(const GroupedBlockContext& context,
                                                 std::vector<ContourSheet> sheets,
                                                 std::vector<UnplacedContour> unplaced,
                                                 std::uint64_t rotated_blocks,
                                                 std::uint64_t placed_blocks);
std::uint64_t compact_sheet_rows(ContourSheet& sheet, double width, double length, double gap);
bool can_shift_row(const ContourSheet& sheet, const std::vector<std::size_t>& members,
                   const std::vector<std::size_t>& settled, double width, double length,
                   double dy, double gap);

// Sequential block fit. The count destinations may be null; they are written only when the run
// completes. Empty when cancelled (the context's shared flag is then set).
std::optional<GroupedLayoutCandidate> pack_group_blocks(const GroupedBlockContext& context,
                                                        const std::vector<GroupBlock>& blocks,
                                                        std::uint64_t* rotated_blocks,
                                                        std::uint64_t* hole_fits,
                                                        std::uint64_t* compact_overlaps,
                                                        std::uint64_t* appended);
bool fit_block_within_length(ContourSheet& sheet, const BlockVariant& variant, double width,
                             double length, double gap);
bool fit_block_on_sheet(ContourSheet& sheet, const BlockVariant& variant, double width,
                        double length, double gap);
ContourSheet append_block_below(const ContourSheet& sheet, const BlockVariant& variant, double y);

// The footprint order of blocks (area, height, width descending, then index) and the order of
// merits of finished layouts.
void sort_group_blocks(std::vector<GroupBlock>& blocks);
bool is_better_layout_candidate(const GroupedLayoutCandidate& a, const GroupedLayoutCandidate& b);

}  // namespace ryn
