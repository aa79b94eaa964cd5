/*
 * Places parts in the order given, filling one sheet after another, and prices the result as a
 * fitness where unplaced parts, sheets, used length and unusual rotations all add cost. Parts are
 * validated and grouped into classes first, then the no-fit polygons for those classes are fetched
 * in one batch, and the sheets are filled from that table. When the input holds repeated parts,
 * compact scoring, left compaction and a competing row layout also take part. Each step returns
 * false to end the run, and the final step stacks the sheets along y into one result. Cancellation
 * is polled throughout, so a stopped run returns with whatever it had gathered.
 */
#include "nesting/solvers/placement_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "nesting/solvers/clipper_ops.h"
#include "nesting/solvers/repeated_rows.h"
#include "nesting/solvers/row_template.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;
// Tolerance for equal scores and coordinates, and the threshold under which an area, length or
// width counts as zero.
constexpr double kEps = 1e-9;
// How far a candidate may reach into a placed part before it counts as a collision: the no-fit
// polygons live on a 0.001-inch grid, so parts set edge to edge may meet within that much.
constexpr double kContactAllowance = 0.001;

// Drops the fraction, so a step of 0.9 ms is reported as 0.
std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count() / 1000000;
}

PolygonBounds moved_y(const PolygonBounds& b, double dy) {
  if (!b.valid) return b;
  return {b.min_x, b.min_y + dy, b.max_x, b.max_y + dy, true};
}

// Three-way comparison with NaN: returns -1 (a smaller), 1 (b smaller), 0 (within tolerance), or
// 2 when either is NaN.
int compare(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 2;
  if (std::abs(a - b) < kEps) return 0;
  return a < b ? -1 : 1;
}

// Serves a single run: the result is moved out at the end and the tables are not reset. It keeps
// references to the request, the cache and the callbacks, so all three must outlive it.
class Worker {
 public:
  Worker(const PlacementWorkerRequest& request, NfpCache& cache,
         const ContourPlacementCallbacks& callbacks)
      : request_(request), cache_(cache), callbacks_(callbacks), timer_(callbacks) {}

  PlacementWorkerResult run();

 private:
  // True when the run must stop; the result then keeps what it holds.
  bool stop() const { return callbacks_.cancel && callbacks_.cancel(); }
  bool run_steps();
  bool prepare_parts();
  bool resolve_part_nfps();
  bool fill_sheets();
  bool try_row_template();
  bool place_part(SheetState& sheet, std::size_t i, std::vector<std::size_t>& placed_indices);
  bool try_part(SheetState& sheet, std::size_t i, std::vector<std::size_t>& placed_indices);
  bool overlaps_placed(const SheetState& sheet, std::size_t i, double x, double y) const;
  bool materialize();
  void classify_parts();
  // The order of arguments matters: the first is the part already on the sheet, the second the
  // part being placed. With 3 classes, class 1 followed by class 2 reads slot 1 * 3 + 2 = 5.
  const NestPolygonSet* outside(std::size_t a, std::size_t b) const {
    return outside_[class_of_[a] * class_part_.size() + class_of_[b]];
  }

  const PlacementWorkerRequest& request_;
  NfpCache& cache_;
  const ContourPlacementCallbacks& callbacks_;
  PlacementWorkerLogTimer timer_;
  Clock::time_point start_ = Clock::now();
  PlacementWorkerResult result_;
  NfpShape bin_shape_;
  // Holds only the valid parts, so an index here can differ from the request's; input_index leads
  // back.
  std::vector<PreparedPlacementPart> parts_;
  std::vector<NestPolygonSet> contact_rings_;  // per part: rotated rings inset by the allowance
  // Set when the input holds repeated parts; it switches candidate scoring, the fitness divisor,
  // left compaction and the row template together.
  bool compact_ = false;
  PolygonBounds sheet_bounds_;
  double sheet_width_ = 0.0;
  // Copies of one artwork at one rotation ask for the same no-fit polygons: parts are grouped
  // into classes (same shape identity, canonical key, points and rotation) and each polygon is
  // requested and kept once per class or ordered pair of classes.
  std::vector<std::size_t> class_of_;              // per part
  std::vector<std::size_t> class_part_;            // per class: its first part
  std::vector<const NestPolygonSet*> inside_;      // per class; null when missing
  std::vector<const NestPolygonSet*> outside_;     // per ordered class pair; null when missing
  // Must not be resized or reassigned once the tables are filled, because they hold addresses of
  // its elements.
  std::vector<NfpResult> results_;                 // owns the polygons the tables point to
  // Parts that are alike in every respect the placement reads (class, rings, print frame) find
  // the same position on the same sheet: once one of them found none, the others are not tried
  // again until the sheet changes.
  std::vector<std::size_t> placement_class_of_;    // per part
  std::vector<std::uint64_t> failed_at_;           // per placement class: sheet version, 0 never
  // Goes up with each new sheet and each placed part, which makes older failures stale without
  // clearing them.
  std::uint64_t sheet_version_ = 0;
  std::vector<SheetState> sheets_;
  // Indices into parts_ in ascending order. Placement relies on that order, since only pairs with
  // the earlier part first have been requested.
  std::vector<std::size_t> remaining_;
  // Cost of the sheets alone; the charges for unplaced parts and rotations are added in run_steps.
  double running_fitness_ = 0.0;
  NestProgress progress_;  // what `callbacks_.progress` is told
};

// A step that returns false with an error text means bad input, and one without a text means the
// run was stopped. Any new failure must therefore set the error, or it will be reported as a
// cancellation.
PlacementWorkerResult Worker::run() {
  result_.stats.input_parts = request_.parts.size();
  progress_.copies = request_.parts.size();
  log_placement_worker_line(timer_, "starting ordered placement evaluation for " +
                                        std::to_string(request_.parts.size()) + " part(s).");
  if (!run_steps()) {
    if (result_.error.empty()) {
      result_.ok = false;
      result_.stats.cancelled = true;
    }
    result_.stats.elapsed_ms = ms_since(start_);
    return std::move(result_);
  }
  result_.stats.sheets = result_.sheets.size();
  result_.stats.placed = result_.placements.size();
  result_.stats.unplaced = result_.unplaced.size();
  result_.stats.elapsed_ms = ms_since(start_);
  char fitness[64];
  // Very large values need more than 64 characters in this format; snprintf cuts them off and
  // still terminates the text.
  std::snprintf(fitness, sizeof fitness, "%f", result_.fitness);
  log_placement_worker_line(
      timer_, "placement finished: sheets=" + std::to_string(result_.stats.sheets) +
                  ", placed=" + std::to_string(result_.stats.placed) + ", unplaced=" +
                  std::to_string(result_.stats.unplaced) + ", fitness=" + fitness + ".");
  // Parts left unplaced do not make the run fail; they are listed in the result.
  result_.ok = true;
  return std::move(result_);
}

// The bin and the valid parts with their contact rings; false when stopped or the bin is invalid.
bool Worker::prepare_parts() {
  if (stop()) return false;
  const NestPolygon bin = clean_polygon(request_.bin_polygon);
  result_.bin_area = std::abs(polygon_signed_area(bin));
  // Written as a negation so that a NaN area is rejected too. The area is a divisor later, so it
  // must be above zero.
  if (bin.size() < 3 || !(result_.bin_area > kEps)) {
    // Each part is reported as unplaced with this error, so the caller can still account for the
    // whole request.
    result_.error = "invalid placement worker bin polygon";
    for (std::size_t l = 0; l < request_.parts.size(); ++l) {
      const PlacementWorkerPart& p = request_.parts[l];
      result_.unplaced.push_back({p.id.empty() ? "part#" + std::to_string(l + 1) : p.id,
                                  p.source_name.empty() ? p.id : p.source_name, l, result_.error});
    }
    result_.stats.invalid_parts = result_.unplaced.size();
    result_.stats.unplaced = result_.unplaced.size();
    result_.fitness = 0.0;
    return false;
  }
  bin_shape_ = {request_.bin_id.empty() ? "-1" : request_.bin_id,
                request_.bin_name.empty() ? "bin" : request_.bin_name, request_.bin_key, bin};

  for (std::size_t l = 0; l < request_.parts.size(); ++l) {
    if (stop()) return false;
    const PlacementWorkerPart& raw = request_.parts[l];
    const NestPolygon cleaned = clean_polygon(raw.outline);
    if (cleaned.size() >= 3 && polygon_bounds(cleaned).valid &&
        std::abs(polygon_signed_area(cleaned)) > kEps) {
      // The request index is passed on, not the position in parts_. If the second of three parts
      // is invalid, the third becomes parts_[1] with input_index 2.
      PreparedPlacementPart p = prepare_placement_part(raw, l);
      if (p.rotated_polygon.size() >= 3) {
        parts_.push_back(std::move(p));
      } else {
        result_.unplaced.push_back(
            {p.id, p.name, l, "invalid rotated placement worker part polygon"});
        ++result_.stats.invalid_parts;
      }
    } else {
      result_.unplaced.push_back({raw.id.empty() ? "part#" + std::to_string(l + 1) : raw.id,
                                  raw.source_name.empty() ? raw.id : raw.source_name, l,
                                  "invalid placement worker part polygon"});
      ++result_.stats.invalid_parts;
    }
  }
  result_.stats.valid_parts = parts_.size();
  // Filled in step with parts_, so one index serves both. Insetting once here spares
  // overlaps_placed from doing it for each candidate.
  contact_rings_.reserve(parts_.size());
  for (const PreparedPlacementPart& p : parts_) {
    contact_rings_.push_back(inset_rings_finely(p.rotated_rings, kContactAllowance));
  }

  compact_ = has_repeated_parts(parts_);
  if (compact_) result_.stats.notes.push_back("Repeated placement compactness scoring enabled.");
  sheet_bounds_ = polygon_bounds(bin);
  // Used as a divisor and in compact scoring, so a bin without a usable width falls back to the
  // length weight.
  sheet_width_ = sheet_bounds_.valid && sheet_bounds_.width() > kEps ? sheet_bounds_.width()
                                                                     : request_.length_weight;
  return true;
}

// The no-fit polygons of every class pair (and of each class inside the bin), in the order the
// parts first meet them; false when stopped.
bool Worker::resolve_part_nfps() {
  // Sets class_of_ and class_part_, which size and index the tables below.
  classify_parts();
  const std::size_t classes = class_part_.size();
  // Ordered class pairs in the order the pairs of parts (earlier part first) first meet them.
  std::vector<NfpRequest> requests;
  std::vector<std::size_t> request_slot;  // per request: class (inside) or pair slot (outside)
  std::vector<char> pair_seen(classes * classes, 0);
  std::vector<char> class_seen(classes, 0);
  std::vector<std::size_t> seen_classes;
  for (std::size_t j = 0; j < parts_.size(); ++j) {
    if (stop()) return false;
    const std::size_t cj = class_of_[j];
    const PreparedPlacementPart& b = parts_[class_part_[cj]];
    // A class joins seen_classes only after its pairs are made, so a pair of a class with itself
    // is requested only when a second copy turns up. Parts A, A, B give four requests: bin with A,
    // A with A, bin with B, A with B. B with A is not needed, since no A follows a B.
    if (!class_seen[cj]) {
      requests.push_back({bin_shape_.id, b.id, true, 0.0, b.rotation_deg, bin_shape_, b.nfp_shape,
                          request_.explore_concave});
      request_slot.push_back(cj);
    }
    for (std::size_t ci : seen_classes) {
      const std::size_t slot = ci * classes + cj;
      if (pair_seen[slot]) continue;
      pair_seen[slot] = 1;
      const PreparedPlacementPart& a = parts_[class_part_[ci]];
      requests.push_back({a.id, b.id, false, a.rotation_deg, b.rotation_deg, a.nfp_shape,
                          b.nfp_shape, request_.explore_concave});
      request_slot.push_back(slot);
    }
    if (!class_seen[cj]) {
      class_seen[cj] = 1;
      seen_classes.push_back(cj);
    }
  }
  log_placement_worker_line(
      timer_, "requesting " + std::to_string(requests.size()) + " placement NFP pair(s).");
  if (stop()) return false;

  const Clock::time_point nfp_start = Clock::now();
  NfpBatchHooks hooks;
  hooks.stop = [this] { return stop(); };
  if (callbacks_.progress) {
    hooks.progress = [this](std::uint64_t made, std::uint64_t to_make) {
      progress_.outline_pairs_done = made;
      progress_.outline_pairs = to_make;
      callbacks_.progress(progress_);
    };
  }
  NfpBatchResult batch = resolve_nfp_batch(cache_, requests, hooks);
  // The statistics are copied before the stop check, so a cancelled run still reports the work
  // done on no-fit polygons.
  result_.stats.nfp_ms = ms_since(nfp_start);
  PlacementWorkerStats& st = result_.stats;
  st.nfp_requested = batch.stats.requested;
  st.nfp_unique = batch.stats.unique;
  st.nfp_generated = batch.stats.generated;
  st.nfp_cache_hits = batch.stats.cache_hits;
  st.nfp_canonical_hits = batch.stats.canonical_hits;
  st.nfp_canonicalized = batch.stats.canonicalized;
  st.nfp_cache_size = batch.stats.cache_size;
  st.nfp_batch_elapsed_ms = batch.stats.elapsed_ms;
  st.nfp_generation_ms = batch.stats.generation_ms;
  if (batch.stopped || stop()) return false;

  // Moved into the member before any address is taken, so the table entries stay valid for the
  // rest of the run.
  results_ = std::move(batch.results);
  inside_.assign(classes, nullptr);
  outside_.assign(classes * classes, nullptr);
  for (std::size_t r = 0; r < results_.size(); ++r) {
    if (stop()) return false;
    const NfpResult& res = results_[r];
    // A failed or empty result leaves its entry null, and try_part then counts the polygon as
    // missing. The inside flag decides whether the slot is a class or a pair.
    if (res.ok && !res.polygons.empty()) {
      (requests[r].inside ? inside_ : outside_)[request_slot[r]] = &res.polygons;
    } else if (!res.ok && !res.error.empty()) {
      add_capped_note(st, res.error);
    }
  }
  log_placement_worker_line(timer_,
                            "NFP pass complete: " + format_nfp_batch_stats(batch.stats) + ".");
  return true;
}

// Sheet after sheet, each remaining part placed where it fits; false when stopped or a placement
// failed.
bool Worker::fill_sheets() {
  PlacementWorkerStats& st = result_.stats;
  for (std::size_t i = 0; i < parts_.size(); ++i) remaining_.push_back(i);
  while (!remaining_.empty()) {
    if (stop()) return false;
    ++st.placement_passes;
    // Each pass costs 1 as it begins, including a last pass that places nothing.
    running_fitness_ += 1.0;
    SheetState sheet;
    // A new sheet is empty, so failures recorded on the previous one must no longer apply.
    ++sheet_version_;
    std::vector<std::size_t> placed_indices;
    for (std::size_t i : remaining_) {
      if (stop()) return false;
      ++st.attempts;
      if (!place_part(sheet, i, placed_indices)) return false;
    }
    // If no remaining part fits an empty sheet, another pass would end the same way, and the loop
    // would not finish without this exit.
    if (sheet.placements.empty()) break;
    if (sheet.polygon_bounds.valid) sheet.used_length = sheet_state_used_length(sheet);
    if (stop()) return false;
    if (compact_ && request_.left_compaction_enabled) {
      st.repeated_row_compaction_measured = true;
      const Clock::time_point t = Clock::now();
      const std::uint64_t moves = compact_rows_left(sheet, parts_, sheet_bounds_, request_.spacing);
      st.repeated_row_compaction_ms += ms_since(t);
      st.repeated_row_compaction_moves += moves;
      if (stop()) return false;
      if (moves > 0) {
        add_capped_note(
            st, "Repeated row left-compaction moved " + std::to_string(moves) + " placement(s).");
      }
    }
    if (sheet.used_length > kEps) {
      // Repeated parts are priced by sheet width, which makes length weigh far more. On a 22 by
      // 100 bin, a used length of 50 adds 50 / 22 = 2.27, against 50 / 2200 = 0.023 otherwise.
      const double d = compact_ && sheet_width_ > kEps ? sheet_width_ : result_.bin_area;
      running_fitness_ += sheet.used_length / d;
    }
    if (compact_) {
      const SheetLayoutMetrics m = sheet_layout_metrics(sheet, sheet_bounds_, result_.bin_area,
                                                        sheet_width_, request_.spacing);
      // Of the layout metrics, only the adjustment enters the fitness; the others are summed for
      // the statistics.
      running_fitness_ += m.adjustment;
      st.repeated_adjustment += m.adjustment;
      st.repeated_empty_strip += m.empty_strip;
      st.repeated_envelope_empty += m.envelope_empty;
      st.repeated_row_left_gap += m.row_left_gap;
      st.repeated_rows += m.rows;
      st.repeated_row_slack += m.row_slack;
      st.repeated_sparse_last_row_slack += m.sparse_last_row_slack;
      st.repeated_interlock += m.interlock;
    }
    // Rebuilt in the old order, which keeps earlier parts ahead of later ones on the next sheet,
    // as the pair table requires.
    std::vector<std::size_t> rest;
    for (std::size_t i : remaining_) {
      if (std::find(placed_indices.begin(), placed_indices.end(), i) == placed_indices.end()) {
        rest.push_back(i);
      }
    }
    remaining_ = std::move(rest);
    sheets_.push_back(std::move(sheet));
  }
  return true;
}

// Repeated parts: a row template replaces the sheets when it does better; false when stopped.
bool Worker::try_row_template() {
  PlacementWorkerStats& st = result_.stats;
  if (compact_ && request_.row_template_enabled) {
    if (stop()) return false;
    // Each unplaced part costs 2, more than the 1 for opening a sheet. Three unplaced parts and a
    // running cost of 2.4 make 8.4.
    const double baseline_fitness = 2.0 * static_cast<double>(remaining_.size()) + running_fitness_;
    const Clock::time_point t = Clock::now();
    RowTemplateAttempt best = search_row_template(parts_, sheets_, sheet_bounds_, result_.bin_area,
                                                  sheet_width_, request_.spacing);
    const RowTemplateBaseline baseline{baseline_fitness, remaining_.size(), parts_.size(),
                                       sheet_width_};
    if (decide_row_template(best, baseline, ms_since(t), st)) {
      // Sheets, remaining parts and running cost have to change together, because run_steps prices
      // the unplaced parts from remaining_ and materialize reads the sheets.
      sheets_ = std::move(best.sheets);
      remaining_.assign(best.unplaced.begin(), best.unplaced.end());
      running_fitness_ = best.base_fitness;
    }
    if (stop()) return false;
  }
  return true;
}

// The fitness is complete before materialize starts, because that step only copies placements out.
// A stop there leaves the fitness in the result with part of the sheets.
bool Worker::run_steps() {
  if (!prepare_parts() || !resolve_part_nfps()) return false;
  PlacementWorkerStats& st = result_.stats;
  const Clock::time_point placement_start = Clock::now();
  if (!fill_sheets() || !try_row_template()) return false;
  st.placement_ms = ms_since(placement_start);
  result_.base_fitness = 2.0 * static_cast<double>(remaining_.size()) + running_fitness_;
  // Charged for every valid part, placed or not, so the total depends on the rotations chosen and
  // not on the layout. The request's own function takes precedence over the default.
  if (request_.rotation_penalty_enabled) {
    for (const PreparedPlacementPart& p : parts_) {
      result_.rotation_penalty_total += request_.rotation_penalty
                                            ? request_.rotation_penalty(p.rotation_deg)
                                            : placement_rotation_penalty(p.rotation_deg);
    }
  }
  result_.fitness = result_.base_fitness + result_.rotation_penalty_total;
  return materialize();
}

// Skips a part when an alike one has already failed on the sheet in its present state. Say a copy
// fails at version 5: the next copy is skipped, but once another part is placed the version is 6
// and a third copy is tried again.
bool Worker::place_part(SheetState& sheet, std::size_t i,
                        std::vector<std::size_t>& placed_indices) {
  std::uint64_t& failed_at = failed_at_[placement_class_of_[i]];
  if (failed_at == sheet_version_) return true;
  const std::size_t before = placed_indices.size();
  const bool ok = try_part(sheet, i, placed_indices);
  // Success shows in the grown list, not in the return value, since try_part also returns true
  // when it finds no position.
  if (placed_indices.size() != before) {
    ++sheet_version_;
    ++progress_.placed;
    if (callbacks_.progress) callbacks_.progress(progress_);
  } else {
    failed_at = sheet_version_;
  }
  return ok;
}

// Returns false only when stopped. A missing polygon, an empty region or no acceptable candidate
// all return true with the sheet unchanged, and the part stays in line for the next sheet.
bool Worker::try_part(SheetState& sheet, std::size_t i,
                      std::vector<std::size_t>& placed_indices) {
  PlacementWorkerStats& st = result_.stats;
  const PreparedPlacementPart& part = parts_[i];
  const NestPolygonSet* bin_nfp = inside_[class_of_[i]];
  if (!bin_nfp || bin_nfp->empty()) {
    ++st.bin_nfp_missing;
    return true;
  }
  // No-fit polygon vertices are places for this point, so subtracting it gives the translation:
  // vertex (5, 7) with reference (1, 2) means x = 4, y = 5.
  const NestPoint ref = part.rotated_polygon.front();
  PlacementWorkerCandidate best;
  PolygonBounds frame;

  // The first part on a sheet has no neighbours to be scored against, so it simply takes the
  // lowest feasible position.
  if (sheet.placements.empty()) {
    bool found = false;
    double bx = 0.0;
    double by = 0.0;
    for (const NestPolygon& ring : *bin_nfp) {
      if (stop()) return false;
      for (const NestPoint& v : ring) {
        if (stop()) return false;
        ++st.first_vertices;
        double x = v.x - ref.x;
        double y = v.y - ref.y;
        if (!candidate_feasible(*bin_nfp, part, sheet_bounds_, x, y, frame, st)) continue;
        // Lower y wins, and within the tolerance smaller x does, so (0, 0) replaces (3, 0).
        if (!found || y <= by - kEps || (std::abs(y - by) <= kEps && x < bx)) {
          found = true;
          bx = x;
          by = y;
        }
      }
    }
    if (found) {
      add_to_sheet(sheet, make_placed_part(part, i, bx, by), part);
      placed_indices.push_back(i);
      return true;
    }
  }

  NestPolygonSet outer;
  for (const PlacedPart& p : sheet.placements) {
    // Without this polygon the region blocked by the placed part is unknown, so the part is passed
    // over for the whole sheet instead of risking an overlap.
    const NestPolygonSet* nfp = outside(p.part, i);
    if (!nfp) {
      ++st.pair_nfp_missing;
      return true;
    }
    // The polygons are relative to an unmoved first part, so each is carried to where that part
    // now lies.
    for (const NestPolygon& ring : *nfp) outer.push_back(translate_polygon(ring, p.x, p.y));
  }
  const NestPolygonSet final_nfp =
      sheet.placements.empty() ? *bin_nfp : compute_final_nfp(*bin_nfp, outer);
  if (final_nfp.empty()) {
    ++st.final_nfp_empty;
    return true;
  }

  for (const NestPolygon& ring : final_nfp) {
    if (stop()) return false;
    if (std::abs(polygon_signed_area(ring)) < request_.min_region_area) {
      ++st.small_region_skips;
      continue;
    }
    for (const NestPoint& v : ring) {
      if (stop()) return false;
      ++st.candidate_vertices;
      double x = v.x - ref.x;
      double y = v.y - ref.y;
      // May shift x and y to fit the frame, so everything below must use the updated values and
      // not the vertex.
      if (!candidate_feasible(final_nfp, part, sheet_bounds_, x, y, frame, st)) continue;
      const PolygonBounds a =
          unite_bounds(sheet.polygon_bounds, part_polygon_bounds_at(part, x, y));
      if (!a.valid) continue;
      // Reuses the frame that candidate_feasible has just left for the final position.
      const PolygonBounds f = part_footprint_with_frame(part, x, y, frame);
      if (!f.valid) continue;
      const PolygonBounds c = unite_bounds(a, f);
      PlacementWorkerCandidate cand;
      cand.valid = true;
      cand.x = x;
      cand.y = y;
      // Growth in height is weighted: a layout 30 high and 20 wide with a weight of 22 scores 30 *
      // 22 + 20 = 680.
      cand.score = c.height() * request_.length_weight + c.width();
      cand.length = std::max(c.max_y, 0.0);
      cand.width = c.width();
      if (compact_) {
        const CompactScore cs =
            compact_score(sheet, part, {f, a, c, sheet_bounds_, sheet_width_, request_.spacing});
        cand.compact_score = cs.score;
        cand.alignment = cs.alignment;
        cand.straddle = cs.straddle;
        cand.overlap = cs.overlap;
      }
      // The no-fit polygons only propose positions; a position is taken only after the part
      // itself is tested against every part already on the sheet.
      if (!placement_candidate_better(cand, best, compact_)) continue;
      if (overlaps_placed(sheet, i, x, y)) {
        ++st.overlap_rejects;
        continue;
      }
      best = cand;
    }
  }
  if (best.valid) {
    add_to_sheet(sheet, make_placed_part(part, i, best.x, best.y), part);
    placed_indices.push_back(i);
  }
  return true;
}

// Builds two groupings. The first decides which parts share no-fit polygons; the second splits
// those classes further by rings and print frame, which affect feasibility but not the polygons.
void Worker::classify_parts() {
  std::unordered_map<std::string, std::size_t> classes;
  class_of_.assign(parts_.size(), 0);
  class_part_.clear();
  std::string key;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const NfpShape& shape = parts_[i].nfp_shape;
    const std::string& identity = shape.name.empty() ? shape.id : shape.name;
    const double rotation = parts_[i].rotation_deg;
    key.clear();
    for (const std::string* text : {&identity, &shape.canonical_key}) {
      // The length prefix keeps neighbouring texts apart: "ab" with "c" gives "2:ab|1:c|", while
      // "a" with "bc" gives "1:a|2:bc|".
      key += std::to_string(text->size());
      key += ':';
      key += *text;
      key += '|';
    }
    // Raw bytes make the match exact. Values that differ only by rounding land in separate
    // classes, which costs extra requests but does not mix up shapes.
    key.append(reinterpret_cast<const char*>(&rotation), sizeof rotation);
    key.append(reinterpret_cast<const char*>(shape.points.data()),
               shape.points.size() * sizeof(NestPoint));
    // The new number equals the index at which class_part_ receives its first part, so the two
    // must grow together.
    const auto [it, added] = classes.emplace(key, class_part_.size());
    if (added) class_part_.push_back(i);
    class_of_[i] = it->second;
  }
  std::unordered_map<std::string, std::size_t> placement_classes;
  placement_class_of_.assign(parts_.size(), 0);
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const PreparedPlacementPart& p = parts_[i];
    key.assign(reinterpret_cast<const char*>(&class_of_[i]), sizeof(std::size_t));
    for (double v : {p.width, p.height, p.frame_offset_x, p.frame_offset_y}) {
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    key += p.ignore_render_frame ? 'i' : 'f';
    for (const NestPolygon& ring : p.rings) {
      key += '|';
      key += std::to_string(ring.size());
      key.append(reinterpret_cast<const char*>(ring.data()), ring.size() * sizeof(NestPoint));
    }
    const auto [it, added] = placement_classes.emplace(key, placement_classes.size());
    placement_class_of_[i] = it->second;
  }
  // Zero stands for no failure yet; fill_sheets raises the version to 1 before the first part is
  // tried.
  failed_at_.assign(placement_classes.size(), 0);
}

// Tests the slightly inset rings, so parts that merely touch, or meet within the grid's rounding,
// are not taken for a collision.
bool Worker::overlaps_placed(const SheetState& sheet, std::size_t i, double x, double y) const {
  const PolygonBounds bounds = part_polygon_bounds_at(parts_[i], x, y);
  const NestPolygonSet rings = translate_polygon_set(contact_rings_[i], x, y);
  return collides_with_others(sheet, rings, bounds, 0.0, sheet.placements.size());
}

// Lays the sheets end to end along y, each starting where the used length of the one before ends.
// Used lengths of 40 and 25 give offsets 0 and 40 and a stacked length of 65. Local values are the
// same positions without that offset.
bool Worker::materialize() {
  const Clock::time_point t = Clock::now();
  double offset = 0.0;
  for (std::size_t k = 0; k < sheets_.size(); ++k) {
    if (stop()) return false;
    const SheetState& sheet = sheets_[k];
    PlacementWorkerSheet out;
    out.index = k;
    // Together with placement_count this marks the sheet's run of entries in the flat placement
    // list.
    out.first_placement = result_.placements.size();
    for (const PlacedPart& p : sheet.placements) {
      if (stop()) return false;
      const PreparedPlacementPart& part = parts_[p.part];
      PlacementWorkerPlacement w;
      w.id = part.id;
      w.name = part.name;
      w.input_index = part.input_index;
      w.sheet = k;
      w.x = p.x;
      w.y = p.y + offset;
      w.local_x = p.x;
      w.local_y = p.y;
      w.offset_y = offset;
      w.rotation_deg = p.rotation_deg;
      // A part without a valid frame reports its position and its unrotated size instead.
      if (p.frame_bounds.valid) {
        w.frame_x = p.frame_bounds.min_x;
        w.frame_y = p.frame_bounds.min_y + offset;
        w.frame_width = p.frame_bounds.width();
        w.frame_height = p.frame_bounds.height();
      } else {
        w.frame_x = w.x;
        w.frame_y = w.y;
        w.frame_width = part.width;
        w.frame_height = part.height;
      }
      w.polygon = translate_polygon(p.polygon, 0.0, offset);
      w.rings = translate_polygon_set(p.rings, 0.0, offset);
      w.polygon_bounds = moved_y(p.polygon_bounds, offset);
      w.frame_bounds = moved_y(p.frame_bounds, offset);
      w.local_polygon_bounds = p.polygon_bounds;
      w.local_frame_bounds = p.frame_bounds;
      result_.bounds = unite_bounds(result_.bounds, w.polygon_bounds);
      // Frames that are ignored for fitting are also kept out of the overall bounds.
      if (!p.ignore_render_frame) result_.bounds = unite_bounds(result_.bounds, w.frame_bounds);
      result_.placements.push_back(std::move(w));
    }
    out.placement_count = sheet.placements.size();
    out.offset_y = offset;
    out.used_length = sheet.used_length;
    out.polygon_bounds = moved_y(sheet.polygon_bounds, offset);
    out.frame_bounds = moved_y(sheet.frame_bounds, offset);
    out.local_polygon_bounds = sheet.polygon_bounds;
    out.local_frame_bounds = sheet.frame_bounds;
    result_.sheets.push_back(out);
    const double used = std::max(sheet.used_length, 0.0);
    result_.stacked_length = std::max(result_.stacked_length, used + offset);
    offset += used;
  }
  // These follow the invalid parts already listed by prepare_parts, and they carry the request
  // index, not the one in parts_.
  for (std::size_t i : remaining_) {
    const PreparedPlacementPart& p = parts_[i];
    result_.unplaced.push_back(
        {p.id, p.name, p.input_index, "not placed by SVGnest placement worker"});
  }
  result_.stats.materialize_ms = ms_since(t);
  return true;
}

}  // namespace

// Quarter turns are free; any other angle costs 0.01 plus 0.0001 for each degree to the nearest
// quarter turn. So 100 degrees costs 0.011, and 45 degrees costs the most, 0.0145.
double placement_rotation_penalty(double rotation_deg) {
  // Rounding to a millionth of a degree lets an angle such as 90.0000000001 count as a quarter
  // turn in the exact comparisons below.
  const double a = std::round(normalize_rotation_degrees(rotation_deg) * 1000000.0) / 1000000.0;
  if (std::abs(a - 360.0) < 1e-9 || a == 0.0 || a == 90.0 || a == 180.0 || a == 270.0) return 0.0;
  const double m = std::fmod(a, 90.0);
  return std::min(90.0 - m, m) * 0.0001 + 0.01;
}

// With compact scoring, the compact score decides first and the other measures only break its
// ties. Any NaN met on the way rejects the candidate.
bool placement_candidate_better(const PlacementWorkerCandidate& c,
                                const PlacementWorkerCandidate& best, bool compact) {
  if (!best.valid) return true;
  if (compact) {
    const int r = compare(c.compact_score, best.compact_score);
    if (r == 2) return false;
    if (r != 0) return r < 0;
  }
  // The first measure that differs decides: with equal lengths of 10, a width of 8 beats 9
  // whatever the scores say.
  for (const auto& [a, b] : {std::pair{c.length, best.length}, std::pair{c.width, best.width},
                             std::pair{c.score, best.score}, std::pair{c.y, best.y}}) {
    const int r = compare(a, b);
    if (r == 2) return false;
    if (r != 0) return r < 0;
  }
  if (std::isnan(c.x) || std::isnan(best.x)) return false;
  // Strictly smaller, so of two equal candidates the one found first stays, which keeps the result
  // repeatable.
  return c.x < best.x;
}

// Each call gets a fresh worker, while the cache belongs to the caller and can carry no-fit
// polygons from one evaluation to the next.
PlacementWorkerResult run_placement_worker(const PlacementWorkerRequest& request, NfpCache& cache,
                                           const ContourPlacementCallbacks& callbacks) {
  Worker worker(request, cache, callbacks);
  return worker.run();
}

}  // namespace ryn
