#pragma once

// The backend of grouped vector nests: each source (one part of the request) is first nested on
// its own by the contour backend; the resulting patterns of placed copies are cut into rigid
// blocks and packed on the real sheets by four competing methods (sequential fit of the cut
// blocks and of the whole blocks, and the block solver on either list). The best layout by a
// fixed order of merits is returned with a one-line statistics text. It takes and returns the
// contour backend's records, so the vector nest entry treats both backends alike.

#include "nesting/contour_backend_records.h"
#include "nesting/grouped_blocks.h"

namespace ryn::gui {

ExperimentalContourBackendResult calculate_grouped_vector_rows_backend(
    const ExperimentalContourBackendRequest& request,
    const ExperimentalContourBackendCallbacks& callbacks);

void relabel_cached_group_result(ExperimentalContourBackendResult& result,
                                 const ContourPart& part);
void add_backend_counters(VectorNestingCounters& into, const VectorNestingCounters& from);
ExperimentalContourBackendResult make_cancelled_backend_result(
    ExperimentalContourBackendResult& result);

}  // namespace ryn::gui
