#pragma once

// Planning of the print-locked final drop-map pipeline: the render context token (a fingerprint
// of every setting that changes a placement's screened dots), the structural and render keys of
// a placement (equal exactly when two placements may share their drop maps) and the planner that
// chooses the pipeline mode and groups identical placements. It decides and counts only; it
// composes and screens nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "rip/engine/rip_engine.h"
#include "rip/pipeline/final_dropmap_mode.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/device_catalog.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"

namespace ryn {

struct FinalDropMapPlannerInput {
  bool print_locked_policy = false;
  std::uint32_t reuse_mode = 1;  // final_dropmap_reuse: 0 auto, 1 disabled, 2 enabled
  bool annotations_on = false;
  bool forced_legacy = false;
  bool eligible = false;  // streams, no annotations, no stage-hash collector
  std::uint32_t src_dpi = 300;
  std::uint32_t channel_count = 1;
  std::string render_context;
  std::function<void()> cancel_hook;  // throws the run's cancellation error
};

struct FinalDropMapPlan {
  struct Placement {
    std::uint64_t item_index = 0;
    std::uint64_t reference_index = 0;  // first item with the same render key
    std::uint64_t group_size = 0;
    std::string render_key;
  };
  FinalDropMapPipelineMode rip_pipeline = FinalDropMapPipelineMode::LegacyFullSheet;
  FinalDropMapPipelineMode resolved_pipeline = FinalDropMapPipelineMode::LegacyFullSheet;
  bool planner_ran = false;
  bool forced_legacy = false;
  std::uint64_t planner_items = 0;
  std::uint64_t unique_render_keys = 0;
  std::uint64_t reusable_groups = 0;
  std::uint64_t reusable_placements = 0;
  std::uint64_t estimated_rip_source_pixels = 0;
  std::uint64_t estimated_avoided_source_pixels = 0;
  std::uint64_t estimated_copy_bytes = 0;
  std::vector<Placement> placements;
  std::string decision_reason;
};

FinalDropMapPlan plan_final_dropmap_pipeline(const std::vector<SheetItem>& items,
                                             const FinalDropMapPlannerInput& input);

// "fdm-render-context-v1:" and 32 hex digits. Throws std::invalid_argument for an incomplete
// configuration and the ICC profile errors of icc_profile_identity.
std::string build_final_dropmap_render_context(const JobSettings& job, const PrintMode& mode,
                                               const StripCompositorConfig& compositor,
                                               const IccSettings& icc, const RipEngine& engine);

std::string build_final_dropmap_structural_key(const SheetItem& item,
                                               const std::string& file_identity);
std::string build_final_dropmap_render_key(const SheetItem& item, const std::string& file_identity,
                                           const std::string& render_context);

// "builtin" for an empty path, else normalised path "#" byte count "#" 128-bit content hash.
std::string icc_profile_identity(const std::string& path);
// size ":" last-write time ":" content signature; "unavailable" when the file cannot be read.
std::string source_file_identity(const std::string& normalized_path);
// Two 64-bit values as 32 lower-case hexadecimal digits, first value first.
std::string format_hash128_hex(std::uint64_t first, std::uint64_t second);

// The two 64-bit hashes of the render context token and the ICC identity.
class Hash128 {
 public:
  void add(const void* data, std::size_t size);
  void add(const std::string& text) { add(text.data(), text.size()); }
  std::string hex() const { return format_hash128_hex(h1_, h2_); }

 private:
  std::uint64_t h1_ = 1469598103934665603ull;
  std::uint64_t h2_ = 0x6C62272E07BB0142ull;
};

}  // namespace ryn
