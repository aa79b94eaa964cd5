/*
 * Renders the counters of one worker call as a single comma-separated line of key=value pairs and
 * sends timed progress lines to the caller's callbacks. The core counters are printed on each
 * call, while the groups for overlap rejects, row compaction, the repeated template and the row
 * metrics appear only once one of their values says they were used. The timer carries the state
 * between progress lines: each call reads it, advances it and then calls out.
 */
#include "nesting/solvers/placement_worker_stats.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace ryn {
namespace {

// A NaN counts as non-zero.
bool non_zero(double v) { return !(v == 0.0); }

}  // namespace

void add_capped_note(PlacementWorkerStats& stats, std::string note) {
  // Once the cap is reached later notes are dropped, so the earliest ones survive, and the first
  // of them is the one the stats line prints.
  if (stats.notes.size() < kPlacementWorkerNoteCap) stats.notes.push_back(std::move(note));
}

std::string format_placement_worker_stats(const PlacementWorkerStats& s) {
  std::ostringstream out;
  // The classic locale keeps the decimal point and leaves out digit grouping whatever the global
  // locale is; a comma inside a number would blur the ", " between pairs. Doubles keep the
  // stream's default six significant digits, so 1234567.0 prints as 1.23457e+06.
  out.imbue(std::locale::classic());
  out << "input_parts=" << s.input_parts << ", cancelled=" << (s.cancelled ? 1 : 0)
      << ", valid_parts=" << s.valid_parts << ", invalid_parts=" << s.invalid_parts
      << ", sheets=" << s.sheets << ", placed=" << s.placed << ", unplaced=" << s.unplaced
      << ", placement_passes=" << s.placement_passes << ", attempts=" << s.attempts
      << ", first_vertices=" << s.first_vertices << ", candidate_vertices=" << s.candidate_vertices
      << ", render_frame_rejects=" << s.render_frame_rejects;
  if (s.overlap_rejects != 0) out << ", overlap_rejects=" << s.overlap_rejects;
  out << ", bin_nfp_missing=" << s.bin_nfp_missing << ", pair_nfp_missing=" << s.pair_nfp_missing
      << ", final_nfp_empty=" << s.final_nfp_empty << ", nfp_requested=" << s.nfp_requested
      << ", nfp_unique=" << s.nfp_unique << ", nfp_generated=" << s.nfp_generated
      << ", nfp_cache_hits=" << s.nfp_cache_hits << ", nfp_canonical_hits=" << s.nfp_canonical_hits
      << ", nfp_canonicalized=" << s.nfp_canonicalized << ", nfp_cache_size=" << s.nfp_cache_size
      << ", nfp_ms=" << s.nfp_ms << ", placement_ms=" << s.placement_ms
      << ", materialize_ms=" << s.materialize_ms << ", elapsed_ms=" << s.elapsed_ms;
  // Moves or time without the measured flag still print the group, then labelled not_run.
  if (s.repeated_row_compaction_measured || s.repeated_row_compaction_moves != 0 ||
      s.repeated_row_compaction_ms != 0) {
    out << ", repeated_row_compaction="
        << (s.repeated_row_compaction_measured ? "measured" : "not_run")
        << ", repeated_row_compaction_moves=" << s.repeated_row_compaction_moves
        << ", repeated_row_compaction_ms=" << s.repeated_row_compaction_ms;
  }
  // Capacity, rows and heights alone do not bring this group out. The label reads "measured"
  // whenever the template was not selected, even if only a time or a fitness triggered the group.
  if (s.repeated_template_measured || s.repeated_template_selected || s.repeated_template_ms != 0 ||
      non_zero(s.repeated_template_fitness) || non_zero(s.repeated_baseline_fitness)) {
    out << ", repeated_template=" << (s.repeated_template_selected ? "selected" : "measured")
        << ", repeated_template_ms=" << s.repeated_template_ms
        << ", repeated_template_fitness=" << s.repeated_template_fitness
        << ", repeated_baseline_fitness=" << s.repeated_baseline_fitness
        << ", repeated_template_capacity=" << s.repeated_template_capacity
        << ", repeated_template_rows=" << s.repeated_template_rows
        << ", repeated_template_height=" << s.repeated_template_height
        << ", repeated_baseline_height=" << s.repeated_baseline_height;
  }
  // A NaN metric also opens the group, so it shows up in the log instead of vanishing.
  if (non_zero(s.repeated_adjustment) || non_zero(s.repeated_empty_strip) ||
      non_zero(s.repeated_envelope_empty) || non_zero(s.repeated_row_left_gap) ||
      s.repeated_rows != 0 || non_zero(s.repeated_row_slack) ||
      non_zero(s.repeated_sparse_last_row_slack) || non_zero(s.repeated_interlock)) {
    out << ", repeated_adjustment=" << s.repeated_adjustment
        << ", repeated_empty_strip=" << s.repeated_empty_strip
        << ", repeated_envelope_empty=" << s.repeated_envelope_empty
        << ", repeated_row_left_gap=" << s.repeated_row_left_gap
        << ", repeated_rows=" << s.repeated_rows << ", repeated_row_slack=" << s.repeated_row_slack
        << ", repeated_sparse_last_row_slack=" << s.repeated_sparse_last_row_slack
        << ", repeated_interlock=" << s.repeated_interlock;
  }
  if (!s.notes.empty()) out << ", note=" << s.notes.front();
  return out.str();
}

void log_placement_worker_line(PlacementWorkerLogTimer& timer, const std::string& message) {
  const auto now = std::chrono::steady_clock::now();
  // Integer division truncates to whole milliseconds, so 1999999 ns prints as 1. Two steps of 1.6
  // ms each show +1 while the total shows 3, so the deltas need not add up to the total.
  const auto delta =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer.previous).count() / 1000000;
  const auto total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - timer.start).count() / 1000000;
  // Moved forward before the callbacks run, so time spent inside them counts towards the next
  // line's delta.
  timer.previous = now;
  const std::string line = std::string(kPlacementWorkerLogPrefix) + "[t+" + std::to_string(total) +
                           "ms | +" + std::to_string(delta) + "ms] " + message;
  // Either callback may be unset, and the ping goes out even when there is no log.
  if (timer.callbacks.log) timer.callbacks.log(line);
  if (timer.callbacks.ping) timer.callbacks.ping();
}

}  // namespace ryn
