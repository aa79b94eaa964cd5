/*
 * Nests each part of a request as its own group, cuts the resulting sheets into blocks and
 * arranges those blocks into a common layout. Two block lists describe the same placements, one
 * with whole group sheets and one with sheets split into row blocks. Both go through the block
 * solver and through the sequential packer, and the best of the candidates becomes the result. The
 * contexts handed to the helpers share one statistics object and one cancel flag, both owned by
 * the main function. A request with a single part skips all this and goes straight to the contour
 * backend.
 */
#include "nesting/solvers/grouped_vector_backend.h"

#include <chrono>
#include <charconv>
#include <future>
#include <map>

#include "nesting/solvers/contour_backend.h"
#include "nesting/vector_nest_cache.h"

namespace ryn::gui {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 1.9 ms gives 1, and a zero or negative span gives 0.
std::uint64_t whole_ms_since(Clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns / 1000000) : 0;
}

// The largest finite double has 309 digits before the point; with a sign, the point and six
// decimals that is 317 characters, so the buffer suffices. to_chars ignores the locale, which
// keeps the point a point.
std::string fixed6(double value) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, r.ptr);
}

bool cancel_requested(const ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

// Joins summaries with a separator and skips empty ones, so no stray separators appear.
void append_summary(std::string& into, const std::string& summary) {
  if (summary.empty()) return;
  if (!into.empty()) into += "; ";
  into += summary;
}

// What the final choice was and how it came about, for the summary line. The candidate pointers
// are borrowed from locals of the calling function and are valid as long as those live; null means
// that there is no such candidate.
struct Selection {
  std::string mark;  // "", "+unsplit-baseline" or "+block-solver"
  std::string block_solver = "skipped";
  std::string block_candidate_source = "none";
  const GroupedLayoutCandidate* block_candidate = nullptr;
  const GroupedLayoutCandidate* split_candidate = nullptr;
  const GroupedLayoutCandidate* whole_candidate = nullptr;
  const GroupedLayoutCandidate* sequential = nullptr;
  const GroupedLayoutCandidate* chosen = nullptr;
  // These describe the chosen layout, so they must be replaced whenever the choice changes.
  std::uint64_t rotated_blocks = 0, hole_fits = 0, compact_overlaps = 0, appended = 0;
};

// Writes the run as key=value fields separated by spaces. A missing candidate is printed with
// zeros instead of being left out, so the set of keys is the same for each run that gets this far.
std::string statistics_line(const GroupedBlockStatistics& s, const Selection& sel) {
  const auto u = [](std::uint64_t v) { return std::to_string(v); };
  const GroupedLayoutCandidate* q = sel.sequential;
  const GroupedLayoutCandidate* b = sel.block_candidate;
  const auto height = [&](const GroupedLayoutCandidate* c) {
    return fixed6(c != nullptr ? c->longest_sheet : 0.0);
  };
  std::string line;
  line += "groups=" + u(s.groups);
  line += " group_sheets=" + u(s.group_sheets);
  line += " row_blocks=" + u(s.row_blocks);
  line += " compound_blocks=" + u(s.compound_blocks);
  line += " ordered_chunk_blocks=" + u(s.ordered_chunk_blocks);
  line += " split_sheets=" + u(s.split_sheets);
  line += " order=footprint-desc+orient" + sel.mark;
  line += " orientation_variants=" + u(s.orientation_variants);
  line += " block_solver=" + sel.block_solver;
  line += " block_contours=" + u(s.block_contours);
  line += " block_vertices=" + u(s.block_vertices);
  line += " block_components=" + u(s.block_components);
  line += " block_component_vertices=" + u(s.block_component_vertices);
  line += " block_loops=" + u(s.block_loops);
  line += " block_hulls=" + u(s.block_hulls);
  line += " block_solver_boundary=silhouette";
  line += " block_solver_boundaries=" + u(s.solver_boundaries);
  line += " block_solver_boundary_vertices=" + u(s.solver_boundary_vertices);
  line += " group_cache_hits=" + u(s.group_cache_hits);
  line += " group_cache_misses=" + u(s.group_cache_misses);
  line += " block_contour_ms=" + u(s.block_contour_ms);
  line += " block_layout_ms=" + u(s.block_layout_ms);
  line += " block_parallel=" + std::to_string(s.block_parallel);
  line += " sequential_height=" + height(q);
  line += " sequential_area=" + fixed6(q != nullptr ? q->content_area : 0.0);
  line += " sequential_sheets=" + u(q != nullptr ? q->sheet_count : 0);
  line += " sequential_placed=" + u(q != nullptr ? q->placed : 0);
  line += " sequential_unplaced=" + u(q != nullptr ? q->unplaced.size() : 0);
  line += " block_candidate_height=" + height(b);
  line += " block_candidate_source=" + sel.block_candidate_source;
  line += " split_block_candidate_height=" + height(sel.split_candidate);
  line += " whole_block_candidate_height=" + height(sel.whole_candidate);
  line += " block_candidate_area=" + fixed6(b != nullptr ? b->content_area : 0.0);
  line += " block_candidate_sheets=" + u(b != nullptr ? b->sheet_count : 0);
  line += " block_candidate_placed=" + u(b != nullptr ? b->placed : 0);
  line += " block_candidate_unplaced=" + u(b != nullptr ? b->unplaced.size() : 0);
  line += " rotated_blocks=" + u(sel.rotated_blocks);
  line += " hole_fits=" + u(sel.hole_fits);
  line += " compact_overlaps=" + u(sel.compact_overlaps);
  line += " appended=" + u(sel.appended);
  line += " selected_height=" + height(sel.chosen);
  line += " selected_area=" + fixed6(sel.chosen != nullptr ? sel.chosen->content_area : 0.0);
  return line;
}

}  // namespace

// Adds the counters slot by slot through their index. Fields that value() does not reach, if there
// are any, are left alone.
void add_backend_counters(VectorNestingCounters& into, const VectorNestingCounters& from) {
  for (std::size_t i = 0; i < VectorNestingCounters::kValueCount; ++i) {
    into.value(i) += from.value(i);
  }
}

// Marks the caller's result as cancelled and returns a copy of it. Counters and timings gathered
// so far are kept, while the error text is cleared because a cancelled run reports no error.
ExperimentalContourBackendResult make_cancelled_backend_result(
    ExperimentalContourBackendResult& result) {
  result.ok = false;
  result.error.clear();
  result.counters.cancelled = true;
  result.backend_summary = "cancelled=1";
  return result;
}

// A cached result carries the ids of the part it was first computed for, so they are rewritten for
// the current one. The copy number runs on across sheets: sheets with 3 and 2 placements get 0 to
// 2 and 3 to 4. Unplaced entries have a count of their own.
void relabel_cached_group_result(ExperimentalContourBackendResult& result,
                                 const ContourPart& part) {
  std::uint64_t k = 0;
  for (ContourSheet& sheet : result.sheets) {
    for (ContourPlacement& p : sheet.placements) {
      p.part_id = part.id;
      p.copy_id = part.id + "#grouped:" + std::to_string(k++);
    }
  }
  k = 0;
  for (UnplacedContour& u : result.unplaced) {
    u.part_id = part.id;
    u.copy_id = part.id + "#unplaced:" + std::to_string(k++);
  }
}

namespace {

// The blocks of every group (source) and the group results they were cut from.
struct BlockLists {
  // Both lists hold the same placements cut differently, so a layout is built from one list or the
  // other; mixing them would place parts twice.
  std::vector<GroupBlock> whole, split;
  // Kept per list, because a block may fit as a row block but not as a whole sheet. A common list
  // would report such parts as unplaced in a layout that does place them.
  std::vector<UnplacedContour> whole_dropped, split_dropped;
};

// Nests every group on its own (a group met before reuses its result) and cuts each of its
// sheets into the whole block and the row blocks. Returns the backend's result when the run
// stops here (cancelled or a group failed), else nothing.
std::optional<ExperimentalContourBackendResult> collect_group_blocks(
    const ExperimentalContourBackendRequest& request,
    const ExperimentalContourBackendCallbacks& callbacks, GroupedBlockContext& context,
    ExperimentalContourBackendResult& result, std::string& group_summaries, BlockLists& lists) {
  // Lives for this call, so results are reused between parts of the same request and not between
  // runs.
  std::map<std::string, ExperimentalContourBackendResult> group_cache;
  for (const ContourPart& part : request.parts) {
    if (cancel_requested(callbacks)) return make_cancelled_backend_result(result);
    ++context.stats->groups;
    ExperimentalContourBackendRequest group;
    // The child request takes over the settings, the full solver budget and the thread count.
    // Groups run one after another, so they do not compete for the threads, but each computed
    // group may spend the whole budget.
    group.settings = request.settings;
    group.solver_time_budget_ms = request.solver_time_budget_ms;
    group.solver_threads = request.solver_threads;
    group.parts = {part};
    const std::string key = group_backend_key(group.settings, part);
    ExperimentalContourBackendResult child;
    const auto cached = group_cache.find(key);
    // Remembered before the insertion below, because the bookkeeping further down must tell a
    // computed group from a reused one.
    const bool miss = cached == group_cache.end();
    if (miss) {
      ++context.stats->group_cache_misses;
      child = run_experimental_contour_backend(group, callbacks);
      // A cancelled child may be incomplete and must not serve as the result of a later part.
      if (!child.counters.cancelled) group_cache.emplace(key, child);
    } else {
      ++context.stats->group_cache_hits;
      // Copied, so that relabelling leaves the cache entry as it was.
      child = cached->second;
      relabel_cached_group_result(child, part);
    }
    if (cancel_requested(callbacks) || child.counters.cancelled) {
      return make_cancelled_backend_result(result);
    }
    // Work is booked once, when it was done. A reused group would otherwise add the same timings
    // and counters a second time.
    if (miss) {
      for (std::size_t i = 0; i < 4; ++i) result.timings_ms[i] += child.timings_ms[i];
      add_backend_counters(result.counters, child.counters);
      append_summary(group_summaries, child.backend_summary);
      // Stored after each computed group, so that a return because of a failed group still carries
      // the summaries up to that point.
      result.backend_summary = group_summaries;
    }
    if (!child.ok) {
      result.ok = false;
      result.error = child.error.empty()
                         ? "Grouped vector backend failed for group: " + part.id
                         : "Grouped vector backend failed for group " + part.id + ": " + child.error;
      return result;
    }
    // Has to happen before the caller copies this context for the two lists, since both copies
    // start from these entries.
    context.unplaced.insert(context.unplaced.end(), child.unplaced.begin(), child.unplaced.end());
    for (const ContourSheet& sheet : child.sheets) {
      ++context.stats->group_sheets;
      // Both variants are cut from the same normalized sheet, so they differ in the splitting
      // alone.
      const ContourSheet n = normalize_block(sheet);
      build_group_block(context, lists.whole, n, false, &lists.whole_dropped);
      std::vector<ContourSheet> blocks = split_group_into_blocks(
          n, context.gap, &context.stats->compound_blocks, &context.stats->ordered_chunk_blocks);
      context.stats->row_blocks += blocks.size();
      // A sheet that yields a single block was not really split and is not counted.
      if (blocks.size() >= 2) ++context.stats->split_sheets;
      for (ContourSheet& block : blocks) {
        if (cancel_requested(callbacks)) return make_cancelled_backend_result(result);
        build_group_block(context, lists.split, std::move(block), true, &lists.split_dropped);
      }
    }
  }
  return std::nullopt;
}

// The block solver's candidates: the better of the split and the whole attempt.
Selection block_solver_selection(const GroupedBlockSolverAttempt& split_attempt,
                                 const GroupedBlockSolverAttempt& whole_attempt) {
  // Split is taken first, and whole replaces it if it is strictly preferred by the comparison or
  // if there is no split candidate. The pointers refer into the two attempts, which the caller
  // must keep alive.
  Selection sel;
  if (split_attempt.candidate) {
    sel.split_candidate = &*split_attempt.candidate;
    sel.block_candidate = sel.split_candidate;
    sel.block_candidate_source = "split";
  }
  if (whole_attempt.candidate) {
    sel.whole_candidate = &*whole_attempt.candidate;
    if (sel.block_candidate == nullptr ||
        is_better_layout_candidate(*sel.whole_candidate, *sel.block_candidate)) {
      sel.block_candidate = sel.whole_candidate;
      sel.block_candidate_source = "whole";
    }
  }
  return sel;
}

}  // namespace

// Collects the blocks, runs the block solver on both lists, packs both lists in sequence and then
// picks a winner. Cancellation is checked after each of these stages, so a cancelled run does not
// go on to the next one.
ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const ExperimentalContourBackendRequest& request,
    const ExperimentalContourBackendCallbacks& callbacks) {
  ExperimentalContourBackendResult result;
  result.ok = true;
  result.backend_name = "grouped-vector-row-blocks";
  if (cancel_requested(callbacks)) return make_cancelled_backend_result(result);

  // One part has no other groups to share a sheet with, so the backend's own nest is returned,
  // with its name and summary extended to show the route taken.
  if (request.parts.size() == 1) {
    ExperimentalContourBackendResult child = run_experimental_contour_backend(request, callbacks);
    child.backend_name = "grouped-vector-source-atomic/" + child.backend_name;
    std::string summary = "groups=1 group_sheets=" + std::to_string(child.sheets.size()) +
                          " source_atomic=1 row_blocks=0 compound_blocks=0 ordered_chunk_blocks=0"
                          " split_sheets=0 rotated_blocks=0 hole_fits=0 appended=0";
    if (!child.backend_summary.empty()) summary += "; child={" + child.backend_summary + "}";
    child.backend_summary = std::move(summary);
    return child;
  }

  GroupedBlockStatistics stats;
  GroupedBlockContext context;
  // The parts are left out of the template on purpose of the block stage: it arranges finished
  // blocks and not the parts of the request.
  context.request.settings = request.settings;
  context.request.solver_time_budget_ms = request.solver_time_budget_ms;
  context.callbacks = callbacks;
  // The comparison is false for NaN as well, so a negative or NaN gap becomes 0. In the same way
  // the next line gives lengths up to 0.01, and NaN, the value 0.01.
  context.gap = request.settings.gap > 0.0 ? request.settings.gap : 0.0;
  context.max_length = request.settings.max_length > 0.01 ? request.settings.max_length : 0.01;
  // The context and its copies point at this object and at the result's cancel flag, so both must
  // stay in place until the last packing call has returned.
  context.stats = &stats;
  context.cancelled = &result.counters.cancelled;

  BlockLists lists;
  std::vector<GroupBlock>& whole_list = lists.whole;
  std::vector<GroupBlock>& split_list = lists.split;
  std::string group_summaries;

  if (std::optional<ExperimentalContourBackendResult> stop = collect_group_blocks(
          request, callbacks, context, result, group_summaries, lists)) {
    return std::move(*stop);
  }

  // Sorted once here, so that the solver and the sequential packer see the blocks in the same
  // order.
  sort_group_blocks(split_list);
  sort_group_blocks(whole_list);

  // Every layout built from a list starts with the run's unplaced entries and the blocks that
  // list dropped because they fit in no orientation.
  GroupedBlockContext split_context = context;
  split_context.unplaced.insert(split_context.unplaced.end(), lists.split_dropped.begin(),
                                lists.split_dropped.end());
  // Copied from the common context and not from the split one, so the blocks dropped by the split
  // list do not appear here.
  GroupedBlockContext whole_context = context;
  whole_context.unplaced.insert(whole_context.unplaced.end(), lists.whole_dropped.begin(),
                                lists.whole_dropped.end());

  const auto solver_start = Clock::now();
  GroupedBlockSolverAttempt split_attempt, whole_attempt;
  // A second thread is used when both lists have at least two blocks and the request allows two
  // threads. With a shorter list or one thread the attempts run one after the other.
  if (split_list.size() >= 2 && whole_list.size() >= 2 && request.solver_threads >= 2) {
    auto whole_future = std::async(std::launch::async, [&] {
      return run_group_block_solver(whole_context, whole_list);
    });
    split_attempt = run_group_block_solver(split_context, split_list);
    // Waits for the other thread and passes on an exception it may have thrown. From here on both
    // attempts belong to this thread.
    whole_attempt = whole_future.get();
    stats.block_parallel = 1;
  } else {
    split_attempt = run_group_block_solver(split_context, split_list);
    whole_attempt = run_group_block_solver(whole_context, whole_list);
    stats.block_parallel = 0;
  }
  bool any_attempted = false;
  for (const GroupedBlockSolverAttempt* attempt : {&split_attempt, &whole_attempt}) {
    // An attempt that did not run contributes no figures. If neither ran, the layout time stays
    // unset and the block solver is reported as skipped.
    if (!attempt->attempted) continue;
    any_attempted = true;
    stats.solver_boundaries += attempt->boundaries;
    stats.solver_boundary_vertices += attempt->boundary_vertices;
    add_backend_counters(result.counters, attempt->solver_counters);
    if (attempt->cancelled) result.counters.cancelled = true;
  }
  if (any_attempted) stats.block_layout_ms = whole_ms_since(solver_start);
  // Sets the group summaries as the summary, unlike the other cancelled returns, which replace it
  // with a cancel note.
  if (split_attempt.cancelled || whole_attempt.cancelled) {
    result.ok = false;
    result.backend_summary = group_summaries;
    return result;
  }

  Selection sel = block_solver_selection(split_attempt, whole_attempt);

  // Packs the split list and writes its counts straight into the selection, since this layout is
  // the first one chosen.
  const std::optional<GroupedLayoutCandidate> sequential =
      pack_group_blocks(split_context, split_list, &sel.rotated_blocks, &sel.hole_fits,
                        &sel.compact_overlaps, &sel.appended);
  // A missing sequential layout is treated as a cancelled run, because the comparisons below need
  // a layout to start from.
  if (cancel_requested(callbacks) || result.counters.cancelled || !sequential) {
    return make_cancelled_backend_result(result);
  }
  sel.sequential = &*sequential;
  sel.chosen = &*sequential;
  // Null is passed for the counts, so that the sequential figures in the selection stay intact
  // unless the baseline wins.
  const std::optional<GroupedLayoutCandidate> baseline =
      pack_group_blocks(whole_context, whole_list, nullptr, nullptr, nullptr, nullptr);
  if (cancel_requested(callbacks) || result.counters.cancelled) {
    return make_cancelled_backend_result(result);
  }
  // The baseline must be better than the sequential layout to replace it. Its figures then come
  // from the candidate itself, and the counts that belong to the sequential packing are reset.
  if (baseline && is_better_layout_candidate(*baseline, *sel.chosen)) {
    sel.chosen = &*baseline;
    sel.mark = "+unsplit-baseline";
    sel.rotated_blocks = baseline->rotated_blocks;
    sel.appended = baseline->placed_blocks;
    sel.hole_fits = 0;
    sel.compact_overlaps = 0;
  }
  // Compared with the winner so far, so it has to beat the baseline too if that one was taken. Its
  // placed blocks are reported under hole_fits and none under appended, the reverse of the
  // baseline.
  if (sel.block_candidate != nullptr &&
      is_better_layout_candidate(*sel.block_candidate, *sel.chosen)) {
    sel.chosen = sel.block_candidate;
    sel.mark = "+block-solver";
    sel.rotated_blocks = sel.block_candidate->rotated_blocks;
    sel.hole_fits = sel.block_candidate->placed_blocks;
    sel.compact_overlaps = 0;
    sel.appended = 0;
  }
  // chosen is not null here, so a missing block candidate cannot compare equal and be reported as
  // selected.
  sel.block_solver = sel.chosen == sel.block_candidate ? "selected"
                     : any_attempted                   ? "fallback"
                                                       : "skipped";

  // The sheets are copied because the winner lives in a local that ends with this function.
  result.sheets = sel.chosen->sheets;
  result.unplaced = sel.chosen->unplaced;
  // Success means at least one sheet. Parts that found no place are listed in unplaced and do not
  // make the run fail.
  result.ok = !result.sheets.empty();
  if (!result.ok && result.error.empty()) result.error = "Grouped vector backend produced no sheets.";
  // Overwrites the summary stored while the groups were collected; the group summaries are
  // therefore appended again behind the statistics.
  result.backend_summary = statistics_line(stats, sel);
  append_summary(result.backend_summary, group_summaries);
  return result;
}

}  // namespace ryn::gui
