// The entry of the contour placement engine, its result helpers and the deterministic fallback.

#include "nesting/solvers/contour_placement.h"

#include "nesting/vector_nesting.h"

namespace ryn {
namespace {

// `rotations` is already the normalised list built by run_nesting_placement here, and it becomes
// the default for parts without rotations of their own. The cancel callback goes along because
// solve_fallback makes one blocking call and checks nothing in between.
ContourNestSettings fallback_settings(const VectorNestingSettings& s) {
  ContourNestSettings out;
  out.sheet_w = s.sheet_width;
  out.max_length = s.max_length;
  out.gap = s.gap;
  out.placement_step = s.placement_step;
  out.max_sheets = s.max_sheets;
  out.default_rotations = s.rotations;
  out.max_candidates = s.max_candidates;
  out.cancel = s.cancel;
  return out;
}

// The name becomes the id; the other fields keep their names. A field added to ContourBackendPart
// reaches the fallback only if it is copied here too.
ContourPart fallback_part(const ContourBackendPart& p) {
  ContourPart out;
  out.id = p.name;
  out.contour = p.contour;
  out.components = p.components;
  out.preview = p.preview;
  out.holes = p.holes;
  out.render_w = p.render_w;
  out.render_h = p.render_h;
  out.qty = p.qty;
  out.shape_rotations = p.shape_rotations;
  return out;
}

// Deterministic VectorNesting on the working parts, in the solver's placement form. Sheets are
// stacked along y like the genetic strategy's.
SolverPlacement solve_fallback(const VectorNestingSettings& settings,
                               const std::vector<ContourBackendPart>& parts) {
  std::vector<ContourPart> contour_parts;
  contour_parts.reserve(parts.size());
  for (const ContourBackendPart& p : parts) contour_parts.push_back(fallback_part(p));
  VectorNestingResult nested;
  solve_vector_nest(fallback_settings(settings), nested, contour_parts);
  SolverPlacement out;
  // Counts part entries, not copies: one part with qty 5 adds 1.
  out.stats.input_parts = parts.size();
  out.stats.candidate_positions = nested.counters.positions_evaluated;
  out.stats.placed = nested.counters.placed;
  out.stats.elapsed_ms = nested.counters.elapsed_ms;
  out.stats.cancelled = nested.counters.cancelled;
  // Sum of the used lengths of the sheets already handled. With used lengths 30, 20 and 10 the
  // sheets start at y = 0, 30 and 50.
  double offset = 0.0;
  for (ContourSheet& sheet : nested.sheets) {
    if (offset != 0.0) {
      for (ContourPlacement& p : sheet.placements) {
        // Rings, bounds and positions are stored separately in a placement, so they must all move
        // by the same offset; one left out would disagree with the rest on every shifted sheet.
        p.contour = translate_polygon(p.contour, 0.0, offset);
        p.outer_rings = translate_polygon_set(p.outer_rings, 0.0, offset);
        p.preview_rings = translate_polygon_set(p.preview_rings, 0.0, offset);
        p.collision_rings = translate_polygon_set(p.collision_rings, 0.0, offset);
        p.holes = translate_polygon_set(p.holes, 0.0, offset);
        p.bounds = translate_bounds(p.bounds, 0.0, offset);
        p.ring_bounds = translate_bounds_list(p.ring_bounds, 0.0, offset);
        p.y += offset;
        p.box_y += offset;
      }
    }
    // Read before the sheet is moved away on the next line. A negative used length counts as 0, so
    // the stack never runs backwards.
    offset += std::max(sheet.used_length, 0.0);
    out.sheets.push_back(std::move(sheet));
  }
  out.unplaced = std::move(nested.unplaced);
  return out;
}

}  // namespace

// Rounds down: 1,999,999 ns gives 1, and anything under a millisecond gives 0. The steady clock
// keeps the result independent of changes to the system time.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return ns > 0 ? static_cast<std::uint64_t>(ns / 1000000) : 0;
}

// The candidate count comes from the placement_stats copy inside `s`, so that copy has to be
// filled before the call. Notes are left out when there are none; notes a and b end the text with
// ", notes=[a | b]".
std::string format_contour_placement_summary(const ContourPlacementStats& s) {
  std::string text =
      "strategy=" + s.strategy + ", cancelled=" + (s.cancelled ? "1" : "0") +
      ", input_shapes=" + std::to_string(s.input_shapes) +
      ", solver_shapes=" + std::to_string(s.solver_shapes) +
      ", sheets=" + std::to_string(s.sheets) + ", placed=" + std::to_string(s.placed) +
      ", unplaced=" + std::to_string(s.unplaced) + ", prepare_ms=" + std::to_string(s.prepare_ms) +
      ", preprocess_ms=" + std::to_string(s.preprocess_ms) +
      ", placement_ms=" + std::to_string(s.placement_ms) +
      ", elapsed_ms=" + std::to_string(s.elapsed_ms) +
      ", candidate_positions=" + std::to_string(s.placement_stats.candidate_positions);
  if (!s.notes.empty()) {
    text += ", notes=[";
    for (std::size_t i = 0; i < s.notes.size(); ++i) {
      if (i > 0) text += " | ";
      text += s.notes[i];
    }
    text += "]";
  }
  return text;
}

// One clock reading serves both figures: time since the run began and time since the previous
// line. After a line at 5 ms, a line at 12 ms shows "t+12ms | +7ms". `last` advances even when no
// log callback is set.
void log_contour_solver_line(ContourSolverLogContext& context, const std::string& message) {
  const auto now = std::chrono::steady_clock::now();
  const auto total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - context.start).count() / 1000000;
  const auto delta =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - context.last).count() / 1000000;
  context.last = now;
  const std::string line = "[INFO] Experimental contour native solver: [t+" +
                           std::to_string(total) + "ms | +" + std::to_string(delta) + "ms] " +
                           message;
  // The two callbacks are independent, so a caller that sets only `ping` still gets a sign of life
  // for each line.
  if (context.callbacks.log) context.callbacks.log(line);
  if (context.callbacks.ping) context.callbacks.ping();
}

// An empty callback means no cancellation. `stop` is deliberately a separate question: it asks for
// the best layout so far, while a true value here ends the run as cancelled.
bool is_cancel_requested(const ContourPlacementCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

// Counts placements, so several placed copies of one part count separately.
std::uint64_t count_placed_parts(const SolverPlacement& placement) {
  std::uint64_t n = 0;
  for (const ContourSheet& sheet : placement.sheets) n += sheet.placements.size();
  return n;
}

// Turns a result at any stage into a cancelled one. `ok` false with an empty error tells
// cancellation from failure, and the flag is set in the run stats and in both copies of the
// placement stats so that they agree. Sheets already stored in `placement` stay there.
ContourPlacementResult cancel_native_solver(ContourPlacementResult result,
                                            std::chrono::steady_clock::time_point run_start,
                                            ContourSolverLogContext& context) {
  result.ok = false;
  result.error.clear();
  result.stats.cancelled = true;
  result.placement.stats.cancelled = true;
  result.stats.placement_stats.cancelled = true;
  result.stats.elapsed_ms = whole_ms_since(run_start);
  result.stats.notes.push_back("Native solver cancelled.");
  log_contour_solver_line(context, "native solver cancelled.");
  return result;
}

// Runs in stages: settings, optional preparation, then one of the two solvers. Cancellation is
// polled between the stages, and each such exit goes through cancel_native_solver so that elapsed
// time, flags and the closing log line are set the same way.
ContourPlacementResult run_nesting_placement(const ContourPlacementRequest& request,
                                             const ContourPlacementCallbacks& callbacks) {
  ContourPlacementResult result;
  // Holds a reference to `callbacks`, not a copy, so it must not outlive this call.
  ContourSolverLogContext context(callbacks);
  const auto run_start = std::chrono::steady_clock::now();
  const std::size_t n = request.parts.size();
  log_contour_solver_line(
      context, "starting compiled placement request for " + std::to_string(n) + " shape(s).");
  result.backend = "experimental-contour-native";
  result.stats.input_shapes = n;
  result.stats.strategy = request.strategy == kVectorNestingFallback ? "vector-nesting-fallback"
                          : request.strategy == kSvgnestParity       ? "svgnest-parity-placement"
                                                                     : "unknown";
  if (is_cancel_requested(callbacks))
    return cancel_native_solver(std::move(result), run_start, context);
  if (request.strategy == kVectorNestingFallback) {
    result.stats.notes.push_back(
        "Deterministic VectorNesting fallback is active; SVGnest-parity placement remains opt-in.");
  }

  const auto prepare_start = std::chrono::steady_clock::now();
  // The request is const, so the run works on its own copy. The cancel callback and the rotations
  // stored in the request's vector_settings are both replaced: the callback by the caller's, the
  // list by requested_rotations after normalisation under the max_rotations cap.
  VectorNestingSettings settings = request.vector_settings;
  settings.cancel = callbacks.cancel;
  settings.rotations =
      normalize_rotation_list(request.requested_rotations, request.preparation.max_rotations);
  std::vector<ContourBackendPart> parts = request.parts;
  if (is_cancel_requested(callbacks))
    return cancel_native_solver(std::move(result), run_start, context);

  // Refers into result.stats, so everything needed from it must be read before `result` is moved
  // to the parity solver.
  ContourPreparationReport& report = result.stats.preparation_report;
  if (request.prepare_contours) {
    parts = prepare_solver_parts(request.parts, request.vector_settings.gap, request.preparation,
                                 request.requested_rotations, &report);
  } else {
    // Without preparation the parts pass through unchanged and the report is filled by hand.
    // rotation_count takes the cap, with 0 counted as 1, rather than the length of the list.
    report.settings = request.preparation;
    report.requested_rotations = request.requested_rotations;
    report.rotations = settings.rotations;
    report.rotation_count =
        request.preparation.max_rotations == 0 ? 1 : request.preparation.max_rotations;
    report.input_parts = n;
    report.prepared_parts = n;
    report.half_gap = half_gap(request.vector_settings.gap);
  }
  if (is_cancel_requested(callbacks))
    return cancel_native_solver(std::move(result), run_start, context);

  // Taken after preparation, so it can differ from input_shapes. prepare_ms spans the whole stage
  // with its copies, while preprocess_ms is the time the report itself carries.
  result.stats.solver_shapes = parts.size();
  result.stats.prepare_ms = whole_ms_since(prepare_start);
  result.stats.preprocess_ms = report.elapsed_ms;
  log_contour_solver_line(context, "prepared " + std::to_string(parts.size()) +
                                       " solver shape(s) in " +
                                       std::to_string(result.stats.prepare_ms) + "ms.");

  // Only this strategy value leads to the parity solver; any other continues to the fallback
  // below.
  if (request.strategy == kSvgnestParity) {
    result = run_svgnest_parity_placement(std::move(result), request, settings, parts, callbacks,
                                          context);
    // Stamped after the solver returns, so it covers preparation too and replaces any value the
    // solver set.
    result.stats.elapsed_ms = whole_ms_since(run_start);
    return result;
  }

  log_contour_solver_line(context, "running deterministic VectorNesting fallback placement.");
  const auto placement_start = std::chrono::steady_clock::now();
  result.placement = solve_fallback(settings, parts);
  // Either sign is enough: the callback may turn true just as the solve ends, or the solve may
  // have recorded a cancellation itself. The timings are stored first because cancel_native_solver
  // sets only elapsed_ms.
  if (is_cancel_requested(callbacks) || result.placement.stats.cancelled) {
    result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(placement_start);
    return cancel_native_solver(std::move(result), run_start, context);
  }
  result.stats.placement_ms = whole_ms_since(placement_start);
  // format_contour_placement_summary reads this copy, not the one in result.placement.
  result.stats.placement_stats = result.placement.stats;
  result.stats.sheets = result.placement.sheets.size();
  result.stats.solver_ms = result.stats.placement_ms;
  // Sheets, placed and unplaced are counted from the returned layout itself, not taken from the
  // solver's counters.
  result.stats.placed = count_placed_parts(result.placement);
  result.stats.unplaced = result.placement.unplaced.size();
  log_contour_solver_line(context, "placement finished in " +
                                       std::to_string(result.stats.placement_ms) +
                                       "ms; placed=" + std::to_string(result.stats.placed) +
                                       ", unplaced=" + std::to_string(result.stats.unplaced) + ".");
  result.stats.elapsed_ms = whole_ms_since(run_start);
  // Means the run completed, not that everything fitted: unplaced parts are reported by count and
  // list, with no error.
  result.ok = true;
  return result;
}

}  // namespace ryn
