/*
 * Runs one contour nest through run_nesting_placement and translates on both sides of the call.
 * The request is compiled into the solver's own form, the caller's callbacks are handed on, and
 * the placement comes back as a backend result with counters and a summary. A cancelled run still
 * returns what the solver delivered, while an exception from the solver becomes a result that
 * carries only its error text.
 */
#include "nesting/solvers/contour_backend.h"

#include <exception>

namespace ryn {
namespace {

constexpr const char* kInfoPrefix = "[INFO] Experimental contour native backend: ";

// An unset callback reads as not cancelled; it has to be tested before the call.
bool cancel_requested(const ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

// The solver knows a part by its name field, which receives the part's id here and not a display
// text.
ContourBackendPart solver_part(const ContourPart& part) {
  ContourBackendPart out;
  out.name = part.id;
  out.contour = part.contour;
  out.components = part.components;
  out.preview = part.preview;
  out.holes = part.holes;
  out.render_w = part.render_w;
  out.render_h = part.render_h;
  out.qty = part.qty;
  out.shape_rotations = part.shape_rotations;
  return out;
}

// The solvers report their run in their own statistics block; the backend result carries it as
// the contour nest counters.
VectorNestingCounters counters_from(const ContourPlacementResult& placement) {
  const VectorNestingStats& s = placement.placement.stats;
  VectorNestingCounters c;
  c.input_parts = s.input_parts;
  c.shape_copies = s.worker_parts;
  c.positions_evaluated = s.candidate_positions;
  c.positions_rejected = s.rejected_candidates;
  c.placed = s.placed;
  c.elapsed_ms = s.elapsed_ms;
  // Cancellation can be recorded in either of two statistics blocks, the placement's own or the
  // one of the surrounding run, so both are read.
  c.cancelled = s.cancelled || placement.stats.placement_stats.cancelled;
  return c;
}

// Sheets, unplaced parts and counters keep their default values in this result.
ExperimentalContourBackendResult failed_result(std::string error) {
  ExperimentalContourBackendResult result;
  result.backend_name = kContourNativeBackendName;
  result.error = std::move(error);
  return result;
}

}  // namespace

// Progress is signalled after each line even when no log callback is set, so logging also serves
// as a sign of life.
void emit_backend_log(const ExperimentalContourBackendCallbacks& callbacks,
                      const std::string& line) {
  if (callbacks.log) callbacks.log(line);
  if (callbacks.progress) callbacks.progress();
}

ContourPlacementRequest compile_contour_placement_request(
    const ExperimentalContourBackendRequest& request) {
  ContourPlacementRequest compiled;
  compiled.parts.reserve(request.parts.size());
  for (const ContourPart& part : request.parts) compiled.parts.push_back(solver_part(part));
  const ContourNestSettings& s = request.settings;
  VectorNestingSettings& v = compiled.vector_settings;
  v.sheet_width = s.sheet_w;
  v.max_length = s.max_length;
  v.gap = s.gap;
  v.placement_step = s.placement_step;
  v.max_sheets = s.max_sheets;
  v.rotations = s.default_rotations;
  v.max_candidates = s.max_candidates;
  // This is the cancel hook from the settings. The one from the callbacks travels separately, in
  // the solver callbacks.
  v.cancel = s.cancel;
  compiled.strategy = kSvgnestParity;
  // An empty rotation list becomes the four quarter turns here, while vector_settings.rotations
  // above receives the list as it is, empty or not.
  compiled.requested_rotations = s.default_rotations.empty()
                                     ? std::vector<double>{0.0, 90.0, 180.0, 270.0}
                                     : s.default_rotations;
  compiled.prepare_contours = true;
  compiled.time_budget_ms = request.solver_time_budget_ms;
  compiled.solver_threads = request.solver_threads;
  return compiled;
}

// Sheets, unplaced parts and counters are copied whether or not the placement succeeded, so
// partial results of a cancelled or failed run reach the caller next to ok and error.
ExperimentalContourBackendResult to_backend_result(const ContourPlacementResult& placement) {
  ExperimentalContourBackendResult result;
  result.ok = placement.ok;
  const ContourPlacementStats& s = placement.stats;
  // These values are matched by position, so their order must stay: whole run, first reserved,
  // solver, second reserved.
  result.timings_ms = {s.elapsed_ms, s.reserved_ms_1, s.solver_ms, s.reserved_ms_2};
  result.backend_name = placement.backend.empty() ? kContourNativeBackendName : placement.backend;
  result.backend_summary = format_contour_placement_summary(s);
  result.error = placement.error;
  result.sheets = placement.placement.sheets;
  result.unplaced = placement.placement.unplaced;
  result.counters = counters_from(placement);
  return result;
}

ExperimentalContourBackendResult run_experimental_contour_backend(
    const ExperimentalContourBackendRequest& request,
    const ExperimentalContourBackendCallbacks& callbacks) {
  // A cancel before the start returns without logging or compiling anything; only the part count
  // and the cancelled flag are filled in the counters.
  if (cancel_requested(callbacks)) {
    ExperimentalContourBackendResult result;
    result.backend_name = kContourNativeBackendName;
    result.counters.input_parts = request.parts.size();
    result.counters.cancelled = true;
    result.backend_summary = "cancelled=1";
    return result;
  }
  emit_backend_log(callbacks, std::string(kInfoPrefix) +
                                  "evaluating placements with the native SVGnest-parity solver.");
  try {
    ContourPlacementCallbacks solver_callbacks;
    solver_callbacks.log = callbacks.log;
    // The names shift here: the backend's progress is the plain sign of life and becomes ping,
    // while placement_progress becomes the solver's progress.
    solver_callbacks.ping = callbacks.progress;
    solver_callbacks.cancel = callbacks.cancel;
    solver_callbacks.stop = callbacks.stop;
    solver_callbacks.progress = callbacks.placement_progress;
    ContourPlacementResult placement;
    {
      // The compiled request holds its own copies of the parts' contours. The inner block releases
      // them before the result is copied below.
      const ContourPlacementRequest compiled = compile_contour_placement_request(request);
      placement = run_nesting_placement(compiled, solver_callbacks);
    }
    // Checked before ok, so that a cancelled run is logged neither as a success nor as a failure.
    // The callback is asked again because a cancel may arrive after the solver last looked.
    if (cancel_requested(callbacks) || placement.stats.cancelled ||
        counters_from(placement).cancelled) {
      return to_backend_result(placement);
    }
    if (placement.ok) {
      emit_backend_log(callbacks, std::string(kInfoPrefix) +
                                      "native solver completed successfully.");
    } else {
      // A failure the solver reports itself still goes through to_backend_result and keeps its
      // statistics, unlike the exceptions below.
      emit_backend_log(callbacks, "[WARN] Experimental contour native backend failed: " +
                                      (placement.error.empty() ? std::string("unknown native error")
                                                               : placement.error) +
                                      ".");
    }
    return to_backend_result(placement);
  } catch (const std::exception& e) {
    // The placement is local to the try block, so nothing placed before the throw survives; the
    // result holds just the backend name and the exception's text.
    emit_backend_log(callbacks, std::string("[WARN] Experimental contour native backend threw: ") +
                                    e.what() + ".");
    return failed_result(e.what());
  } catch (...) {
    // Catches thrown values that do not derive from std::exception and so have no text to pass on.
    emit_backend_log(callbacks,
                     "[WARN] Experimental contour native backend threw an unknown exception.");
    return failed_result("unknown native backend exception");
  }
}

}  // namespace ryn
