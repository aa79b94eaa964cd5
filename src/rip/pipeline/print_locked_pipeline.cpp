/*
 * Renders a print sheet strip by strip into one drop map per output channel. prepare() must run
 * once first: it turns the plan into device rectangles and source blocks, rejects clipped or
 * overlapping placements, and renders a shared bundle for repeated artwork that fits the cache
 * budget. render_sheet_strip then takes strips from top to bottom without gaps, copying from
 * shared bundles where it can and otherwise composing, screening and finishing the blocks that
 * begin in the strip. A block that reaches past the strip's bottom stays in active_blocks_ until a
 * later strip has used its last row. Composing, finishing and statistics stay on the calling
 * thread; the screening of channels may run on a pool, so its time is summed in an atomic.
 */
#include "rip/pipeline/print_locked_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <queue>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/thread_pool.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// A zero or negative difference gives 0, so the unsigned counters it is added to cannot jump by a
// wrapped value.
std::uint64_t since(Clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// 2^63 as a double: the first value outside the signed 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// Rounds halves away from zero (-7.5 gives -8). NaN, infinity and values outside the signed 64-bit
// range throw length_error with the caller's message, because casting such a double would be
// undefined. The range is half-open: -2^63 itself still fits, 2^63 does not.
std::int64_t round_signed(double x, const char* message) {
  if (!std::isfinite(x) || x >= kTwo63 || x < -kTwo63) throw std::length_error(message);
  const double r = std::round(x);
  if (r >= kTwo63 || r < -kTwo63) throw std::length_error(message);
  return static_cast<std::int64_t>(r);
}

// Saturates instead of throwing. The negated comparison sends NaN to 0 together with zero and
// negative values. As a float, 4294967295 becomes 2^32, so whatever passes the second test is
// below 2^32 and can be cast.
std::uint32_t round_float_u32(float x) {
  const float r = std::round(x);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The white plane of a composed block: the white as composed when kept, else the W plane.
const std::uint8_t* composed_white_plane(const ComposedStrip& strip, std::uint64_t n) {
  // The test for n != 0 matters because an empty base_white would otherwise satisfy size() >= 0
  // and be taken as the white of an empty block.
  if (n != 0 && strip.base_white.size() >= n) return strip.base_white.data();
  return find_channel_plane(strip.planes, strip.channels, 4, 4, n);
}

// Ids 0 to 19 except 4, the white plane's id. render_channel hands the occupancy plane to these
// channels and null to the others.
bool is_colour_channel(std::uint32_t id) { return id <= 19 && id != 4; }

// Waits for every future even after one has failed. The tasks hold references to the caller's
// local variables, so leaving at the first error would destroy those under tasks still running. A
// failed task leaves a default-made result in its place, which keeps results[i] matched to
// futures[i]; the error rethrown is the first in future order, not in time.
template <typename T>
void wait_all_then_rethrow(std::vector<std::future<T>>& futures, std::vector<T>& results) {
  std::exception_ptr first;
  results.clear();
  results.reserve(futures.size());
  for (std::future<T>& f : futures) {
    try {
      results.push_back(f.get());
    } catch (...) {
      if (!first) first = std::current_exception();
      results.emplace_back();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

// Scales a source coordinate, which may be negative, to device pixels in double precision: -15 at
// 720 dpi becomes -7.5 and so -8 at 360 dpi. A zero resolution throws invalid_argument.
std::int64_t map_signed_device_coordinate(std::int64_t a, std::uint32_t source_dpi,
                                          std::uint32_t device_dpi) {
  if (source_dpi == 0 || device_dpi == 0)
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid signed device mapping");
  const double x =
      static_cast<double>(a) * static_cast<double>(device_dpi) / static_cast<double>(source_dpi);
  return round_signed(x, "PrintLockedDropMapPipeline: device coordinate overflow");
}

// Never returns 0 for a valid extent: 2 pixels from 600 to 100 dpi come to 0.33, which rounds to 0
// and is raised to 1.
std::uint32_t device_extent(std::uint32_t extent, std::uint32_t source_dpi,
                            std::uint32_t device_dpi) {
  if (extent == 0 || source_dpi == 0 || device_dpi == 0)
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid device extent");
  const float r = static_cast<float>(source_dpi) / static_cast<float>(device_dpi);
  return std::max<std::uint32_t>(1, round_float_u32(static_cast<float>(extent) / r));
}

// Gives the device row at which a source row begins, for use as a block boundary. It repeats the
// float arithmetic of device_extent on purpose: row == extent then yields exactly the placement's
// device height, and min() keeps other rows from passing it. A change to the rounding in one
// function must be made in both, or the last block would no longer end at the placement's edge.
std::uint32_t map_source_row_to_device(std::uint32_t row, std::uint32_t extent,
                                       std::uint32_t source_dpi, std::uint32_t device_dpi) {
  if (extent == 0 || source_dpi == 0 || device_dpi == 0)
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid source/device mapping");
  const float r = static_cast<float>(source_dpi) / static_cast<float>(device_dpi);
  const std::uint32_t total =
      std::max<std::uint32_t>(1, round_float_u32(static_cast<float>(extent) / r));
  return std::min(total, round_float_u32(static_cast<float>(row) / r));
}

// Derives the mask phase from the bytes of the render key alone, not from the sheet position.
// Placements with the same key therefore get the same phase, without which one bundle could not
// stand for all copies in a group. The low 32 bits of the hash become x and the high 32 bits y, so
// both are non-negative.
MaskPhase print_locked_mask_phase(const std::string& render_key) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : render_key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  MaskPhase phase;
  phase.x = static_cast<std::int64_t>(h & 0xffffffffull);
  phase.y = static_cast<std::int64_t>(h >> 32);
  return phase;
}

// Checks nothing; a bad configuration or plan is reported by prepare().
PrintLockedDropMapPipeline::PrintLockedDropMapPipeline(RuntimeConfig config,
                                                       const std::vector<SheetItem>& items,
                                                       const FinalDropMapPlan& plan,
                                                       StripCompositor& compositor,
                                                       const RipEngine& engine)
    : config_(std::move(config)),
      items_(items),
      plan_(plan),
      compositor_(compositor),
      engine_(engine) {}

// The callback's result is not used, so it can stop the work only by throwing. render_channel
// calls it from pool threads too, so it must bear calls from several threads at once.
void PrintLockedDropMapPipeline::check_cancel() const {
  if (config_.cancel_check) config_.cancel_check();
}

// With a single thread or a single channel there is nothing to run side by side, and the callers
// then screen on their own thread with one scratch buffer.
bool PrintLockedDropMapPipeline::parallel_channels() const {
  return config_.channel_pool != nullptr && config_.channel_pool->thread_count() > 1 &&
         config_.channels.size() > 1;
}

// The order matters: bundles are rendered from the runtimes, and only after their rectangles have
// passed validation. prepared_ is set last, so after an exception render_sheet_strip still refuses
// to run. From here on runtimes_ must not grow or be reordered, since prepared and pending blocks
// point into it.
void PrintLockedDropMapPipeline::prepare() {
  if (prepared_)
    throw std::logic_error("PrintLockedDropMapPipeline: prepare called more than once");
  check_cancel();
  runtimes_ = build_placement_runtimes(config_, items_, plan_, compositor_);
  validate_placement_rects(runtimes_, config_.sheet_width, config_.sheet_height);
  build_canonical_bundles();
  prepared_ = true;
}

// Works out, for each planned placement, its device rectangle, mask phase and list of source
// blocks. Throws instead of returning a partial list.
std::vector<PrintLockedDropMapPipeline::PlacementRuntime>
PrintLockedDropMapPipeline::build_placement_runtimes(const RuntimeConfig& config,
                                                     const std::vector<SheetItem>& items,
                                                     const FinalDropMapPlan& plan,
                                                     const StripCompositor& compositor) {
  if (config.source_dpi == 0 || config.device_x_dpi == 0 || config.device_y_dpi == 0 ||
      config.block_rows == 0 || config.sheet_width == 0 || config.sheet_height == 0 ||
      config.channels.empty())
    throw std::invalid_argument("PrintLockedDropMapPipeline: incomplete runtime configuration");
  if (plan.placements.size() != items.size())
    throw std::invalid_argument("PrintLockedDropMapPipeline: planner/item count mismatch");
  std::vector<PlacementRuntime> runtimes;
  runtimes.reserve(items.size());
  const std::uint64_t count = items.size();
  for (const FinalDropMapPlan::Placement& p : plan.placements) {
    // Placements must come in item order, so that runtimes[i] belongs to item i and a
    // reference_index can be used directly as a position in the vector. The 32-bit limit is there
    // because render_sheet_strip passes the assembler only the low 32 bits of the item index.
    if (p.item_index != runtimes.size() || p.item_index >= count || p.reference_index >= count ||
        p.item_index >= 4294967295ull || p.render_key.empty() || p.group_size == 0)
      throw std::invalid_argument("PrintLockedDropMapPipeline: invalid placement plan");
    const SheetItem& item = items[p.item_index];
    PlacementRuntime rt;
    rt.item_index = p.item_index;
    rt.reference_index = p.reference_index;
    rt.group_size = p.group_size;
    rt.render_key = p.render_key;
    const LocalPlacementSize local =
        compositor.local_placement_size(item, config.source_padding_px);
    rt.local_width = local.width;
    rt.local_height = local.height;
    const char* overflow = "PrintLockedDropMapPipeline: placement source coordinate overflow";
    // The position is rounded twice, first to a whole source pixel here and then to a device pixel
    // below, so the padding is subtracted in whole source pixels.
    const std::int64_t x_src = round_signed(
        static_cast<double>(item.x_in) * static_cast<double>(config.source_dpi), overflow);
    const std::int64_t y_src = round_signed(
        static_cast<double>(item.y_in) * static_cast<double>(config.source_dpi), overflow);
    // The rectangle starts at the padding, not at the artwork: 1 inch at 300 dpi with 2 pixels of
    // padding is source column 298, or column 596 at 600 dpi. An item at 0 would start at -2
    // source pixels, here device column -4, and be rejected by validate_placement_rects.
    rt.device_x = map_signed_device_coordinate(x_src - std::int64_t{config.source_padding_px},
                                               config.source_dpi, config.device_x_dpi);
    rt.device_y = map_signed_device_coordinate(y_src - std::int64_t{config.source_padding_px},
                                               config.source_dpi, config.device_y_dpi);
    rt.device_width = device_extent(rt.local_width, config.source_dpi, config.device_x_dpi);
    rt.device_height = device_extent(rt.local_height, config.source_dpi, config.device_y_dpi);
    const MaskPhase phase = print_locked_mask_phase(rt.render_key);
    rt.phase_x = static_cast<std::uint64_t>(phase.x);
    rt.phase_y = static_cast<std::uint64_t>(phase.y);
    // Splits the placement into blocks of at most block_rows source rows. Both ends of a block
    // come from the same mapping, so each block starts where the one before it ended. With 10
    // rows, blocks of 4 and 300 to 200 dpi, the boundaries 0, 4, 8, 10 map to 0, 3, 5, 7, giving
    // blocks of 3, 2 and 2 device rows.
    for (std::uint32_t b = 0; b < rt.local_height;) {
      const std::uint32_t d = std::min(config.block_rows, rt.local_height - b);
      const std::uint32_t start =
          map_source_row_to_device(b, rt.local_height, config.source_dpi, config.device_y_dpi);
      const std::uint32_t end =
          map_source_row_to_device(b + d, rt.local_height, config.source_dpi, config.device_y_dpi);
      // Happens when block_rows is too small for the reduction in resolution. From 600 to 300 dpi
      // with one-row blocks, rows 1 and 2 both map to device row 1, and the block between them
      // would have no output.
      if (end <= start)
        throw std::runtime_error(
            "PrintLockedDropMapPipeline: source block maps to zero device rows");
      rt.blocks.push_back({b, d, start, end - start});
      b += d;
    }
    runtimes.push_back(std::move(rt));
  }
  // A second pass, because a reference may stand later in the list than the placement that names
  // it. The reference's bundle is copied for the whole group without rendering again, so a member
  // of another size would be printed wrongly.
  for (const PlacementRuntime& rt : runtimes) {
    const PlacementRuntime& ref = runtimes[rt.reference_index];
    if (rt.render_key != ref.render_key || rt.group_size != ref.group_size ||
        rt.local_width != ref.local_width || rt.local_height != ref.local_height ||
        rt.device_width != ref.device_width || rt.device_height != ref.device_height)
      throw std::runtime_error("PrintLockedDropMapPipeline: reuse group geometry mismatch");
  }
  return runtimes;
}

namespace {

// Right and bottom edges are exclusive, so rectangles that merely touch do not overlap. index
// serves only to give equal corners a fixed sort order.
struct SweepRect {
  std::int64_t x0, x1, y0, y1;
  std::uint64_t index;
};

// Sweep over x: the active rectangles (those still open at the current left edge) are kept in a
// heap by right edge and in a set by top edge; a new rectangle overlaps an active one exactly
// when their row ranges intersect, and active rectangles never overlap each other, so only the
// neighbours by top edge need checking.
bool sweep_overlaps(std::vector<SweepRect> rects) {
  std::sort(rects.begin(), rects.end(), [](const SweepRect& a, const SweepRect& b) {
    return std::tie(a.x0, a.y0, a.index) < std::tie(b.x0, b.y0, b.index);
  });
  using HeapEntry = std::tuple<std::int64_t, std::int64_t, std::size_t>;  // right, top, position
  // std::greater puts the smallest right edge on top, so the rectangles that close first are found
  // first. Heap and set refer to positions in the sorted vector, not to item indices.
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<>> heap;
  std::set<std::pair<std::int64_t, std::size_t>> by_top;  // (top, position)
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const SweepRect& r = rects[i];
    // Closes on equality too: a rectangle ending at column 100 does not meet one that starts at
    // column 100. Each one leaves the heap and the set together, or the set would report overlaps
    // with closed rectangles.
    while (!heap.empty() && std::get<0>(heap.top()) <= r.x0) {
      const std::size_t pos = std::get<2>(heap.top());
      heap.pop();
      by_top.erase({rects[pos].y0, pos});
    }
    // Finds the first active rectangle whose top is at or below the new one's top; they overlap if
    // it begins before the new one ends. An equal top counts as an overlap whatever the height.
    const auto s = by_top.lower_bound({r.y0, 0});
    if (s != by_top.end() && (s->first < r.y1 || s->first == r.y0)) return true;
    if (s != by_top.begin()) {
      // The nearest active rectangle above may still reach down into the new one. With rows 0-10
      // and 10-20 active and a new 15-25, this is 10-20, and 20 > 15 reports the overlap.
      const auto p = std::prev(s);
      if (rects[p->second].y1 > r.y0) return true;
    }
    heap.emplace(r.x1, r.y0, i);
    by_top.insert({r.y0, i});
  }
  return false;
}

std::vector<SweepRect> sweep_rects(
    const std::vector<PrintLockedDropMapPipeline::PlacementRuntime>& runtimes) {
  std::vector<SweepRect> rects;
  rects.reserve(runtimes.size());
  for (const auto& rt : runtimes) {
    rects.push_back({rt.device_x, rt.device_x + std::int64_t{rt.device_width}, rt.device_y,
                     rt.device_y + std::int64_t{rt.device_height}, rt.item_index});
  }
  return rects;
}

}  // namespace

bool PrintLockedDropMapPipeline::rects_overlap(const std::vector<PlacementRuntime>& runtimes) {
  return sweep_overlaps(sweep_rects(runtimes));
}

// A placement may end exactly on the sheet's edge but not cross it. The strip loop depends on
// this: a block starting above row 0 would have no strip to be rendered in, and one ending below
// the sheet would never be released from active_blocks_.
void PrintLockedDropMapPipeline::validate_placement_rects(
    const std::vector<PlacementRuntime>& runtimes, std::uint32_t sheet_width,
    std::uint32_t sheet_height) {
  for (const PlacementRuntime& rt : runtimes) {
    if (rt.device_x < 0 || rt.device_y < 0 ||
        rt.device_x + std::int64_t{rt.device_width} > std::int64_t{sheet_width} ||
        rt.device_y + std::int64_t{rt.device_height} > std::int64_t{sheet_height})
      throw std::invalid_argument(
          "PrintLockedDropMapPipeline: placement is clipped by sheet bounds");
  }
  if (rects_overlap(runtimes))
    throw std::invalid_argument(
        "PrintLockedDropMapPipeline: effective placement rectangles overlap");
}

// Renders one full bundle for each repeated group that fits the budget. Groups left out are
// rendered block by block in the strips, so the budget decides the amount of work, not whether a
// placement is printed. With reuse off or a budget of 0, cache_ stays null and no placement is
// marked for reuse.
void PrintLockedDropMapPipeline::build_canonical_bundles() {
  if (config_.reuse && config_.cache_budget_bytes != 0) {
    cache_ = std::make_unique<FinalDropMapCache>(config_.cache_budget_bytes);
    struct Candidate {
      const PlacementRuntime* rt;
      std::uint64_t estimate;
    };
    std::vector<Candidate> candidates;
    for (const PlacementRuntime& rt : runtimes_) {
      // Only the reference placement of a group stands for it, and a group of one has no copy that
      // would gain from a bundle.
      if (rt.item_index != rt.reference_index || rt.group_size <= 1) continue;
      candidates.push_back({&rt, FinalDropMapBundle::estimate_bytes(
                                     rt.device_width, rt.device_height, config_.channels.size())});
    }
    // Larger groups come first, as one rendering serves more copies; among equals the smaller
    // bundle leaves more room for others. The render key makes the choice independent of the
    // sort's handling of ties.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.rt->group_size != b.rt->group_size) return a.rt->group_size > b.rt->group_size;
      if (a.estimate != b.estimate) return a.estimate < b.estimate;
      return a.rt->render_key < b.rt->render_key;
    });
    std::uint64_t used = 0;
    for (const Candidate& c : candidates) {
      check_cancel();
      // used never exceeds the budget, so the subtraction cannot wrap, while adding the estimate
      // to used could. The loop goes on after a refusal because a later group may still fit: with
      // a budget of 100 and estimates 60, 50, 30, the first and third are taken.
      if (c.estimate > config_.cache_budget_bytes - used) continue;
      // If the cache refuses for lack of capacity, the group is simply not entered in
      // canonical_bundles_ and used stays as it was, so its placements take the block-by-block
      // path. Other errors, a cancel included, end prepare().
      try {
        auto bundle = cache_->get_or_build(
            c.rt->render_key, c.estimate, [this, &c] { return build_canonical_bundle(*c.rt); },
            [this] {
              check_cancel();
              return false;
            });
        canonical_bundles_[c.rt->item_index] = std::move(bundle);
        used += c.estimate;
        // The reference placement itself had to be rendered, so only the other members count as
        // reused.
        stats_.reused_placements += c.rt->group_size - 1;
      } catch (const FinalDropMapCacheCapacityError&) {
      }
    }
  }
  // Looks up the reference, not the item, so the whole group is marked, the reference placement
  // included.
  for (PlacementRuntime& rt : runtimes_)
    rt.reuse = canonical_bundles_.count(rt.reference_index) != 0;
}

// Renders the placement one block at a time and joins the blocks into full-height planes, so only
// one block's composed source is held at once. The blocks cover the device rows without a gap, so
// each row of the planes is written.
FinalDropMapBundle PrintLockedDropMapPipeline::build_canonical_bundle(
    const PlacementRuntime& placement) {
  check_cancel();
  FinalDropMapBundle bundle;
  bundle.planes.resize(config_.channels.size());
  for (DropMap& p : bundle.planes) {
    p.width = placement.device_width;
    p.height = placement.device_height;
    p.allocate();
  }
  for (std::size_t b = 0; b < placement.blocks.size(); ++b) {
    check_cancel();
    const BlockGeometry& g = placement.blocks[b];
    FinalDropMapBundle block = render_block(placement, b, true);
    // Must stay ahead of the copy: a block with another width or height would write to the wrong
    // rows or past the end of the plane.
    if (block.width() != placement.device_width || block.height() != g.device_rows)
      throw std::runtime_error("PrintLockedDropMapPipeline: canonical block geometry mismatch");
    for (std::size_t c = 0; c < bundle.planes.size(); ++c) {
      std::memcpy(
          bundle.planes[c].data.data() + std::size_t{g.device_row0} * placement.device_width,
          block.planes[c].data.data(), block.planes[c].data.size());
    }
  }
  bundle.validate();
  ++stats_.canonical_bundles;
  return bundle;
}

// Makes everything the channels of one block have in common: composed source, occupancy, film,
// light mask, choke context and crop. render_channel then only reads it, which lets several
// channels share one PreparedBlock. It updates stats_ without a lock, so it belongs on the calling
// thread.
std::unique_ptr<PrintLockedDropMapPipeline::PreparedBlock>
PrintLockedDropMapPipeline::prepare_block(const PlacementRuntime& placement, std::size_t block) {
  const Clock::time_point start = Clock::now();
  check_cancel();
  const BlockGeometry& g = placement.blocks[block];
  auto prepared = std::make_unique<PreparedBlock>();
  prepared->placement = &placement;
  prepared->block = block;
  // Widens the block by halo_rows on both sides, cut at the placement's edges. A block at source
  // row 256 with 256 rows, a halo of 16 and a height of 520 is composed from row 240 to min(528,
  // 520) = 520, which is 280 rows. The sum is made in 64 bits so that it cannot wrap.
  prepared->first_row = g.source_row0 > config_.halo_rows ? g.source_row0 - config_.halo_rows : 0;
  const std::uint64_t end = std::min<std::uint64_t>(
      std::uint64_t{g.source_row0} + g.source_rows + config_.halo_rows, placement.local_height);
  prepared->rows = static_cast<std::uint32_t>(end - prepared->first_row);
  const std::uint32_t w = placement.local_width;
  const std::uint64_t n = std::uint64_t{w} * prepared->rows;
  prepared->composed = compositor_.compose_local_placement(
      items_[placement.item_index], config_.source_padding_px, prepared->first_row, prepared->rows);
  check_cancel();
  const ComposedStrip& composed = prepared->composed;
  if (config_.needs_occupancy) {
    prepared->occupancy =
        build_color_occupancy_plane(composed.planes, composed.channels, w, prepared->rows);
    check_cancel();
  }
  const std::uint8_t* white = composed_white_plane(composed, n);
  if (engine_.tables_ink_zero()) {
    // A white or marker plane shorter than the block is passed as null, so the callee is not given
    // a buffer with too few pixels.
    prepared->film = build_film_plane(
        composed.planes, composed.base_white.size() >= n ? composed.base_white.data() : nullptr,
        composed.spot_white_marker.size() >= n ? composed.spot_white_marker.data() : nullptr, w,
        prepared->rows);
    check_cancel();
  }
  // The white plane goes into the mask only in hybrid choke mode. This step precedes the choke
  // context, which takes the mask as an input.
  if (config_.device_choke && config_.light_protection) {
    const bool hybrid = engine_.config().white_choke.mode == WhiteChokeMode::hybrid;
    prepared->light =
        build_light_protection_mask(composed.planes, composed.channels, w, prepared->rows,
                                    config_.lightness_threshold, hybrid ? white : nullptr);
    check_cancel();
  }
  // Without an occupancy plane no choke context is made and has_choke keeps its default, so
  // render_channel decides by that flag.
  if (config_.device_choke && !prepared->occupancy.empty()) {
    const std::uint8_t* marker = n != 0 && composed.spot_white_marker.size() >= n
                                     ? composed.spot_white_marker.data()
                                     : nullptr;
    prepared->choke = engine_.build_choke_context(
        prepared->occupancy.data(), w, prepared->rows, prepared->first_row, placement.local_height,
        marker, white, prepared->light.empty() ? nullptr : prepared->light.data());
    prepared->has_choke = true;
    check_cancel();
  }
  // Counts the device rows that the upper halo yields, which render_channel cuts off. For source
  // rows 240 and 256 at 300 to 600 dpi this is 512 - 480 = 32. The subtraction cannot wrap, as
  // first_row is never below the block's first row.
  prepared->crop_offset =
      g.device_row0 - map_source_row_to_device(prepared->first_row, placement.local_height,
                                               config_.source_dpi, config_.device_y_dpi);
  // One zeroed plane serves all channels the artwork lacks, hence the break at the first. It is
  // made here because render_channel has only const access and may run in several threads.
  for (std::size_t c = 0; c < config_.channels.size(); ++c) {
    if (find_channel_plane(composed.planes, composed.channels, config_.channels[c],
                           static_cast<int>(c), n) == nullptr) {
      prepared->zero_plane.assign(n, 0);
      break;
    }
  }
  stats_.prepare_ns += since(start);
  return prepared;
}

// Screens one channel of a prepared block and cuts the halo off. It may run on pool threads: it
// reads the shared block, adds its time to an atomic and leaves stats_ alone. Calls that overlap
// in time need a scratch of their own.
DropMap PrintLockedDropMapPipeline::render_channel(const PreparedBlock& prepared,
                                                   std::size_t channel,
                                                   RipEngine::ProcessScratch& scratch) {
  if (prepared.placement == nullptr || channel >= config_.channels.size())
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid prepared channel request");
  check_cancel();
  const Clock::time_point start = Clock::now();
  const PlacementRuntime& pl = *prepared.placement;
  const std::uint64_t n = std::uint64_t{pl.local_width} * prepared.rows;
  const std::uint32_t id = config_.channels[channel];
  // Must stay the same lookup as in prepare_block, which decides by it whether zero_plane is
  // filled.
  const std::uint8_t* plane = find_channel_plane(
      prepared.composed.planes, prepared.composed.channels, id, static_cast<int>(channel), n);
  if (plane == nullptr) {
    if (prepared.zero_plane.size() < n)
      throw std::logic_error("PrintLockedDropMapPipeline: prepared zero source is missing");
    plane = prepared.zero_plane.data();
  }
  const std::uint8_t* occupancy =
      is_colour_channel(id) && !prepared.occupancy.empty() ? prepared.occupancy.data() : nullptr;
  MaskPhase phase;
  phase.x = static_cast<std::int64_t>(pl.phase_x);
  phase.y = static_cast<std::int64_t>(pl.phase_y);
  // The strip is passed with its first row and the placement's full height, and the phase is the
  // same for each block of a placement, so the engine can tell where the strip lies within the
  // whole.
  const DropMap screened = engine_.process_strip(
      plane, static_cast<int>(pl.local_width), prepared.rows, prepared.first_row, pl.local_height,
      phase, static_cast<int>(channel), occupancy, nullptr,
      prepared.has_choke ? &prepared.choke : nullptr, &scratch,
      prepared.film.empty() ? nullptr : prepared.film.data());
  const std::uint32_t rows = pl.blocks[prepared.block].device_rows;
  // Written as a subtraction after the first test, since crop_offset + rows could wrap in 32 bits
  // and let a bad crop through to the copy.
  if (prepared.crop_offset > screened.height || rows > screened.height - prepared.crop_offset)
    throw std::runtime_error("PrintLockedDropMapPipeline: invalid screened row crop");
  DropMap out;
  out.width = screened.width;
  out.height = rows;
  if (out.width != 0 && rows > std::numeric_limits<std::uint64_t>::max() / out.width)
    throw std::length_error("DropMap: allocation size overflow");
  out.allocate();
  if (!out.data.empty()) {
    std::memcpy(out.data.data(),
                screened.data.data() + std::size_t{prepared.crop_offset} * screened.width,
                out.data.size());
  }
  // Relaxed order is enough for a plain sum. With several threads the total may exceed the elapsed
  // time.
  screen_ns_.fetch_add(since(start), std::memory_order_relaxed);
  return out;
}

// Runs on the calling thread once all channels are done, which is why it may touch stats_
// directly. The source pixels include the halo rows and are counted once for each block, not for
// each channel. Blocks of canonical bundles are left out of reference_blocks.
FinalDropMapBundle PrintLockedDropMapPipeline::finish_block(const PreparedBlock& prepared,
                                                            std::vector<DropMap> maps,
                                                            bool canonical) {
  const Clock::time_point start = Clock::now();
  if (prepared.placement == nullptr || maps.size() != config_.channels.size())
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid prepared block result");
  FinalDropMapBundle bundle;
  bundle.planes = std::move(maps);
  bundle.validate();
  stats_.screened_source_pixels += std::uint64_t{prepared.placement->local_width} * prepared.rows;
  if (!canonical) ++stats_.reference_blocks;
  stats_.finish_ns += since(start);
  return bundle;
}

// Renders all channels of a single block, as build_canonical_bundle needs it; strips batch their
// blocks by themselves.
FinalDropMapBundle PrintLockedDropMapPipeline::render_block(const PlacementRuntime& placement,
                                                            std::size_t block, bool canonical) {
  const std::unique_ptr<PreparedBlock> prepared = prepare_block(placement, block);
  // Set before any channel is screened, since the tasks share the engine and this placement's
  // widths must hold until they are done.
  engine_.ensure_row_sampling(static_cast<int>(placement.local_width),
                              static_cast<int>(placement.device_width));
  const std::size_t channels = config_.channels.size();
  std::vector<DropMap> maps(channels);
  if (parallel_channels()) {
    // One scratch for each channel, because the tasks run at the same time. The vector has its
    // full size before the first submit, so the references the tasks use stay valid.
    std::vector<RipEngine::ProcessScratch> scratches(channels);
    std::vector<std::future<DropMap>> futures;
    futures.reserve(channels);
    std::exception_ptr submit_error;
    for (std::size_t c = 0; c < channels; ++c) {
      // A failed submit ends the submitting but not the function: the tasks already queued use
      // prepared and scratches, so they are waited for first. The submit error then takes
      // precedence over errors from the tasks.
      try {
        futures.push_back(config_.channel_pool->submit([this, &prepared, c, &scratches] {
          return render_channel(*prepared, c, scratches[c]);
        }));
      } catch (...) {
        submit_error = std::current_exception();
        break;
      }
    }
    std::vector<DropMap> results;
    try {
      wait_all_then_rethrow(futures, results);
    } catch (...) {
      if (!submit_error) throw;
    }
    if (submit_error) std::rethrow_exception(submit_error);
    maps = std::move(results);
  } else {
    RipEngine::ProcessScratch scratch;
    for (std::size_t c = 0; c < channels; ++c) maps[c] = render_channel(*prepared, c, scratch);
  }
  check_cancel();
  return finish_block(*prepared, std::move(maps), canonical);
}

// Builds the next strip in four steps: place what is already rendered, prepare the blocks that
// begin here, screen those, then finish and place them. Strips may differ in height. Throws
// logic_error before prepare() has succeeded.
std::vector<DropMap> PrintLockedDropMapPipeline::render_sheet_strip(std::uint32_t y0,
                                                                    std::uint32_t rows) {
  if (!prepared_)
    throw std::logic_error("PrintLockedDropMapPipeline: render requested before prepare");
  if (rows == 0 || y0 >= config_.sheet_height || rows > config_.sheet_height - y0)
    throw std::invalid_argument("PrintLockedDropMapPipeline: invalid output strip geometry");
  // Order is required because blocks crossing a strip's edge are kept for the next strip; skipping
  // or repeating rows would leave them missing or released too early.
  if (y0 != next_row_)
    throw std::invalid_argument(
        "PrintLockedDropMapPipeline: output strips must be contiguous and ordered");
  check_cancel();
  Clock::time_point start = Clock::now();
  DropMapStripAssembler assembler(config_.sheet_width, config_.sheet_height, y0, rows,
                                  static_cast<std::uint32_t>(config_.channels.size()));
  stats_.assembler_init_ns += since(start);
  stats_.assembler_peak_bytes = std::max(stats_.assembler_peak_bytes, assembler.memory_bytes());
  const std::int64_t y1 = std::int64_t{y0} + rows;

  // Takes sheet coordinates. A bundle may begin above the strip or end below it, as the callers
  // pass its true top.
  auto place = [&](const FinalDropMapBundle& bundle, std::int64_t x, std::int64_t y,
                   std::uint64_t index) {
    const Clock::time_point t = Clock::now();
    assembler.place(bundle, x, y, static_cast<std::uint32_t>(index & 0xffffffffull));
    stats_.scatter_ns += since(t);
  };

  std::vector<PendingBlock> pending;
  for (const PlacementRuntime& rt : runtimes_) {
    check_cancel();
    // Rows are half-open: a placement ending at y0 or starting at y1 has no row in this strip.
    if (!(rt.device_y < y1 && rt.device_y + std::int64_t{rt.device_height} > y0)) continue;
    if (rt.reuse) {
      const auto it = canonical_bundles_.find(rt.reference_index);
      if (it == canonical_bundles_.end() || !it->second)
        throw std::logic_error("PrintLockedDropMapPipeline: selected canonical bundle is missing");
      place(*it->second, rt.device_x, rt.device_y, rt.item_index);
      continue;
    }
    for (std::size_t b = 0; b < rt.blocks.size(); ++b) {
      check_cancel();
      const std::int64_t top = rt.device_y + std::int64_t{rt.blocks[b].device_row0};
      const std::int64_t bottom = top + std::int64_t{rt.blocks[b].device_rows};
      if (!(top < y1 && bottom > y0)) continue;
      const auto active = active_blocks_.find({rt.item_index, b});
      if (active != active_blocks_.end()) {
        place(active->second, rt.device_x, top, rt.item_index);
        // Frees the block in the strip that holds its last row. With strips of 1000 rows, a block
        // on rows 900 to 1100 is rendered in the first strip, kept, and then placed and freed in
        // the second, as 1100 <= 2000.
        if (bottom <= y1) {
          const std::uint64_t size = active->second.byte_size();
          if (size > reference_bytes_)
            throw std::logic_error(
                "PrintLockedDropMapPipeline: reference byte accounting underflow");
          reference_bytes_ -= size;
          active_blocks_.erase(active);
        }
        continue;
      }
      // A block is rendered in the strip that contains its top row, so one that began earlier has
      // to be in active_blocks_ already.
      if (top < y0)
        throw std::logic_error("PrintLockedDropMapPipeline: active reference block is missing");
      PendingBlock p;
      p.placement = &rt;
      p.block = b;
      p.top = top;
      p.bottom = bottom;
      p.prepared = prepare_block(rt, b);
      p.maps.resize(config_.channels.size());
      pending.push_back(std::move(p));
    }
  }

  // Screen the pending blocks group by group, one row-sampling setting per group.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<PendingBlock*>> groups;
  // The pointers are taken only now that pending has its final size; taken while it was still
  // growing, they could be left dangling. The key is the source and device width, the two values
  // ensure_row_sampling takes.
  for (PendingBlock& p : pending)
    groups[{p.placement->local_width, p.placement->device_width}].push_back(&p);
  const std::size_t channels = config_.channels.size();
  for (auto& group : groups) {
    const std::pair<std::uint32_t, std::uint32_t>& size = group.first;
    std::vector<PendingBlock*>& blocks = group.second;
    check_cancel();
    // Changed only between groups: the tasks of the previous group have all been waited for by
    // then.
    engine_.ensure_row_sampling(static_cast<int>(size.first), static_cast<int>(size.second));
    if (parallel_channels()) {
      std::vector<std::future<std::vector<DropMap>>> futures;
      futures.reserve(channels);
      std::exception_ptr submit_error;
      for (std::size_t c = 0; c < channels; ++c) {
        try {
          // One task screens one channel for all blocks of the group, so its scratch is reused
          // from block to block. The maps keep the order of blocks, on which the assignment by
          // index below relies.
          futures.push_back(config_.channel_pool->submit([this, c, &blocks] {
            RipEngine::ProcessScratch scratch;
            std::vector<DropMap> maps;
            maps.reserve(blocks.size());
            for (PendingBlock* b : blocks) maps.push_back(render_channel(*b->prepared, c, scratch));
            return maps;
          }));
        } catch (...) {
          submit_error = std::current_exception();
          break;
        }
      }
      std::vector<std::vector<DropMap>> results;
      try {
        // Waits for the queued tasks even after a failed submit, as they refer to blocks and to
        // the prepared data in pending.
        wait_all_then_rethrow(futures, results);
      } catch (...) {
        if (!submit_error) throw;
      }
      if (submit_error) std::rethrow_exception(submit_error);
      for (std::size_t c = 0; c < channels; ++c) {
        if (results[c].size() != blocks.size())
          throw std::logic_error("PrintLockedDropMapPipeline: channel batch size mismatch");
        for (std::size_t i = 0; i < blocks.size(); ++i)
          blocks[i]->maps[c] = std::move(results[c][i]);
      }
    } else {
      RipEngine::ProcessScratch scratch;
      for (PendingBlock* b : blocks) {
        for (std::size_t c = 0; c < channels; ++c)
          b->maps[c] = render_channel(*b->prepared, c, scratch);
      }
    }
  }

  for (PendingBlock& p : pending) {
    check_cancel();
    FinalDropMapBundle bundle = finish_block(*p.prepared, std::move(p.maps), false);
    // Releases the composed source before the next block is finished. The placement is still
    // reached through p, which keeps its own pointer.
    p.prepared.reset();
    place(bundle, p.placement->device_x, p.top, p.placement->item_index);
    // The block also has rows in the next strip, so it is kept instead of being rendered again.
    // Its size is read before the move and subtracted again on release, so reference_bytes_
    // matches what active_blocks_ holds.
    if (p.bottom > y1) {
      const std::uint64_t size = bundle.byte_size();
      if (size > std::numeric_limits<std::uint64_t>::max() - reference_bytes_)
        throw std::length_error("PrintLockedDropMapPipeline: reference byte count overflow");
      reference_bytes_ += size;
      stats_.reference_peak_bytes = std::max(stats_.reference_peak_bytes, reference_bytes_);
      active_blocks_.emplace(std::make_pair(p.placement->item_index, p.block), std::move(bundle));
    }
  }
  stats_.scatter_bytes += assembler.copied_bytes();
  next_row_ += rows;
  // The sources of the items whose blocks are all composed are not read again: what the strips
  // to come compose begins at the top of the first item with a block still to compose.
  std::int64_t first_row_to_come = INT64_MAX;
  // Reused placements are skipped because their bundles were composed in prepare(). Whether an
  // item is done is judged in device rows by the top of its last block, but the row reported is a
  // source row: y_in of 2.5 at 300 dpi gives 750. With nothing left to compose, INT64_MAX is
  // reported.
  for (const PlacementRuntime& rt : runtimes_) {
    if (rt.reuse || rt.blocks.empty()) continue;
    if (rt.device_y + std::int64_t{rt.blocks.back().device_row0} < y1) continue;
    const SheetItem& item = items_[rt.item_index];
    first_row_to_come = std::min<std::int64_t>(
        first_row_to_come, std::llround(static_cast<double>(item.y_in) * config_.source_dpi));
  }
  compositor_.note_rows_done(first_row_to_come);
  // Blocks lie within the sheet, so the last strip must have released each of them; a remainder
  // means the bookkeeping has gone wrong.
  if (next_row_ == config_.sheet_height && !active_blocks_.empty())
    throw std::logic_error("PrintLockedDropMapPipeline: reference blocks remain after final strip");
  return assembler.take_planes();
}

// Returns a copy, with the screening time read from its atomic and the cache figures added if a
// cache was made. The other counters are plain values, so call it from the rendering thread or
// between strips.
PrintLockedDropMapPipeline::Stats PrintLockedDropMapPipeline::stats() const {
  Stats s = stats_;
  s.screen_ns = screen_ns_.load(std::memory_order_relaxed);
  if (cache_) s.cache = cache_->stats();
  return s;
}

}  // namespace ryn
