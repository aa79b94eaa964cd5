#pragma once

// How heavy a RIP job is and how many jobs may run at once: the coordinator weighs every
// admitted job and takes its concurrency limit from the heaviest job queued or running.

#include <cstdint>

#include "runtime/core/runtime_records.h"
#include "settings/device_catalog.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn::gui::runtime {

// ceil(x dpi * width) x ceil(y dpi * height); 0 for a size or resolution that is not positive
// and finite; 2^64 - 1 when the product would pass it.
std::uint64_t rip_output_pixel_count(float width_in, float height_in, const PrintMode& mode);
// A single file: one sheet of the print size. A sheet job: its sheet count (at least 1) and
// the saturating sum of its sheets' pixels (width by used length).
RipJobWeightEstimate estimate_rip_job_weight(const RuntimeRipJobRequest& request);
// Heavier weight, or equal weight and more pixels.
bool heavier_rip_job(const RipJobWeightEstimate& a, const RipJobWeightEstimate& b);
// At least 1: the settings' performance section, the RYN_RIP_* overrides and the machine's
// thread budget (1 while a printer send reserves threads).
unsigned rip_concurrency_limit(const RipSettings& settings, const RipJobWeightEstimate& heaviest,
                               const HardwareThreadBudget& budget);
unsigned rip_concurrency_limit(const RipSettings& settings, const RipJobWeightEstimate& heaviest);

}  // namespace ryn::gui::runtime
