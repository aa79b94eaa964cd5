#pragma once

// The contour backend adapter: hands a contour nest to the contour placement solvers
// (`run_nesting_placement`) and returns their outcome as the backend result the vector nest code
// reads. It keeps no state; the solvers receive copies of the caller's callbacks.

#include <string>

#include "nesting/contour_backend_records.h"
#include "nesting/solvers/contour_placement.h"

namespace ryn {

// Never lets an exception out: a solver exception becomes a result with `ok` false.
ExperimentalContourBackendResult run_experimental_contour_backend(
    const ExperimentalContourBackendRequest& request,
    const ExperimentalContourBackendCallbacks& callbacks);

// The request as the solvers take it: strategy 1 (SVGnest parity) with contour preparation on,
// default preparation settings, and the request's rotations (0, 90, 180, 270 when it has none).
// Nothing is validated or clamped here.
ContourPlacementRequest compile_contour_placement_request(
    const ExperimentalContourBackendRequest& request);

ExperimentalContourBackendResult to_backend_result(const ContourPlacementResult& placement);

// log(line) when set, then progress() when set.
void emit_backend_log(const ExperimentalContourBackendCallbacks& callbacks,
                      const std::string& line);

}  // namespace ryn
