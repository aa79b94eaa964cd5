#pragma once

// The configuration that every sheet RIP of one run shares (copied per sheet), the progress
// record of the sheet pipeline and the cancellation error.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/rip_cancelled_error.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"
#include "settings/rip_performance_environment.h"

namespace ryn {

class CompositorCaches;

struct ProgressInfo {
  std::int32_t index = 0;  // current step
  std::int32_t count = 0;  // steps of the current phase
  float percent = 0.0f;    // 0..100
  std::string text;
};

using ProgressCallback = std::function<void(const ProgressInfo&)>;
using CancelCallback = std::function<bool()>;

// Everything one sheet RIP needs besides the sheet, the output path and the application
// settings. A plain value: the run builds it once and every sheet copies it. It holds what the
// run was asked for; what follows from it (the print mode on the device, the white choke, the
// sizes) is decided once per sheet by plan_sheet, from the job settings held here.
struct StreamRipConfig {
  std::uint32_t strip_h_px = 1024;          // composition rows per strip, > 0
  std::uint32_t stream_pipeline_depth = 3;  // >= 2 overlaps compose, RIP and write
  std::uint32_t src_dpi = 300;  // composition resolution (x and y)
  bool auto_parallel_channels = true;
  std::uint64_t parallel_channels_min_pixels = 1000000;  // device pixels
  RipPerformanceSettings rip_performance;
  std::string mask_dir;  // empty: the engine's own search
  // The run's source caches (decoded images, prepared rasters, raster sources), one budget
  // shared by every sheet of the run; null: each sheet composes with caches of its own. Both
  // charge the program's source-image budget.
  std::shared_ptr<CompositorCaches> source_cache;
  JobSettings job;  // the sheet width and the ICC section are the job's
  // The machine and the RYN_* variables as the run read them; a sheet RIP without one reads
  // them itself.
  std::optional<RipRunEnvironment> environment;
  // A file at the output's name is never written over: the RIP refuses it before any work, and
  // one that appears while the file is written stays (PrintFileTakenError).
  bool keep_existing_output = false;

  // The configured sheet width: the job's, 0 (none: the content decides the sheet's width) for a
  // width that is not above 0.
  float sheet_width_in() const { return job.sheet_width_in > 0.0f ? job.sheet_width_in : 0.0f; }
};

// What the strips in flight of a streaming sheet hold, about: for every device pixel of a strip
// 10 bytes of the strip's own (the drop maps, the packed strips, the composed planes and bands of
// the default pipeline depth) and the choke's own, `choke_bytes_per_device_pixel` (its context's
// planes and the planes its rule screens whole), counted as at least the production choke's two
// planes: a 23 in sheet at 720 x 1800 dpi, 16,566 x 6,144 device pixels a strip, holds 1.2 to
// 1.3 GB of them under that choke.
std::uint64_t strip_working_set_bytes(std::uint64_t device_width_px,
                                      std::uint64_t strip_device_rows,
                                      std::uint64_t choke_bytes_per_device_pixel);

// The run configuration of a job: a copy of the job, the composition resolution and strip
// height. Does not validate the job.
StreamRipConfig make_stream_rip_config(const JobSettings& job);

}  // namespace ryn
