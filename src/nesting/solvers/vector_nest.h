#pragma once

// The vector nest entry: lays a nest out by the outlines of its artwork. It validates the
// request, asks the layout and placement caches, obtains one coverage contour per source (cached
// or extracted), runs the contour backend ("mixed") or the grouped vector rows backend
// ("grouped"), converts the backend's sheets into ryn::Sheets, aligns them, builds the preview
// sheets and fills the caches. Every outcome, refusals and cancellation included, comes back in
// the completion; the call runs on the caller's thread and shares only the caches.

#include <cstdint>
#include <functional>
#include <vector>

#include "nesting/contour_backend_records.h"
#include "nesting/coverage_contour.h"
#include "nesting/nest_request.h"

namespace ryn {

using ContourBackendFunction = std::function<ExperimentalContourBackendResult(
    const ExperimentalContourBackendRequest&, const ExperimentalContourBackendCallbacks&)>;

// Knobs for tests and benchmarks; the defaults are the production behaviour.
struct VectorNestOptions {
  std::uint64_t solver_time_budget_ms = 0;  // 0: the solver's own time budget
  ContourBackendFunction backend;           // stands in for both backends when set
};

// A mixed vector nest never takes more film than the rectangle layout of the same copies (a valid
// contour layout): when its search ends with more copies left off, more sheets or a longer
// total length, it keeps that rectangle layout instead, and logs which of the two it used. The
// rectangle layout's random orders come from an engine seeded with this value, so that a nest is
// laid out the same every time.
inline constexpr std::uint32_t kVectorNestRectangleSeed = 20240611u;

gui::runtime::ProductGuiNestingPreviewCompletion nest_vector_sheets(
    const NestLayoutRequest& request);
gui::runtime::ProductGuiNestingPreviewCompletion nest_vector_sheets(
    const NestLayoutRequest& request, const VectorNestOptions& options);

CoverageContour extract_source_contour(const NestSource& source);
// The crop the in-memory contour reader gets when the RGBA pixels carry no contour crop of their
// own: the content crop scaled from the source's pixel size to the RGBA size (empty: the whole
// image).
PixelCrop rgba_contour_crop(const NestSource& source);

void simplify_preview_rings(CoverageContour& contour);
NestPolygon simplify_preview_ring(NestPolygon ring);

NestLayoutResult layout_from_backend_result(const std::vector<ContourSheet>& sheets,
                                            const std::vector<UnplacedContour>& unplaced,
                                            const std::vector<NestSource>& sources);

SheetRing to_float_ring(const NestPolygon& ring);
std::vector<SheetRing> to_float_rings(const NestPolygonSet& rings);

bool nest_request_cancelled(const NestLayoutRequest& request);

}  // namespace ryn
