#pragma once

// The rows of RIP jobs whose contour nest is still laid out on the pre-RIP check's thread (a
// nest of many distinct outlines takes minutes): each shows at once, in state "waiting", says
// where the nest stands at every poll, and can be cancelled (no RIP) or, for a mixed contour
// nest, told to stop its search (the RIP goes on with the best layout found). A row becomes the
// job's ordinary queue row when the verdict admits the batch and goes when the batch is dropped.
// GUI thread.

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/core/runtime_records.h"
#include "runtime/core/runtime_results.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Row kinds: the nest's search can be stopped, or only cancelled (grouped rows).
inline constexpr const char* kRipNestSearchRowKind = "rip_job_nest_search";
inline constexpr const char* kRipLayoutRowKind = "rip_job_layout";

// A row for each request of the submitted batch whose preparation lays out a contour nest.
void show_rip_layout_rows(ProductQtRuntimeService& service,
                          const std::vector<RuntimeRipJobRequest>& requests);
// Snapshot step, after the verdict's poll: each row takes its nest's last report; a row whose
// preparation is gone (the batch admitted or dropped) is removed unless admission made it a
// queued job.
void refresh_rip_layout_rows(ProductQtRuntimeService& service);
// Cancels the nest of the listed jobs that are still laid out; the number cancelled.
std::size_t cancel_rip_layouts(ProductQtRuntimeService& service, const std::vector<std::string>& ids);
// Every nest still laid out: the program is ending.
void cancel_all_rip_layouts(ProductQtRuntimeService& service);
// The rows' "Use Best Layout Found": the listed jobs' nest searches end with their best layout
// and the RIP goes on with it.
qtui::CommandResult stop_rip_nest_searches(ProductQtRuntimeService& service,
                                           const std::vector<std::string>& ids);

}  // namespace ryn::gui::runtime
