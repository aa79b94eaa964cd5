#pragma once

// The AI upscale pass before a nested sheet is composed: every item whose effective print
// resolution is below the threshold is pointed at a x4 upscaled copy of its source (a cached PNG,
// else one the upscaler makes now). An item that should be upscaled is never printed from its
// unscaled source: every problem ends the pass with an error naming the item. Runs on the sheet
// thread; passes of parallel sheets share one lock per cache file, so one upscale serves them all.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ai/ai_upscale_run.h"
#include "input/decode/image_metadata_probe.h"
#include "nesting/sheet_layout.h"
#include "settings/rip_settings.h"

namespace ryn {

struct AiUpscalePreRipSummary {
  std::uint64_t candidates = 0;  // selected and checked items
  std::uint64_t replaced = 0;    // items now naming an upscaled copy
  std::uint64_t cache_hits = 0;
  std::uint64_t skipped = 0;  // items the decision did not select
  std::uint64_t failed = 0;   // always 0: a failure ends the pass
  std::uint64_t elapsed_ms = 0;
};

// What the pass calls outside itself; empty members mean the real services.
struct AiUpscalePreRipServices {
  std::function<ImageMetadata(const std::string& path, std::uint32_t page)> probe_metadata;
  std::function<RealEsrganRuntime()> find_runtime;
  std::function<AiUpscaleResult(const AiUpscaleRequest&)> run;
};

// Changes `items` in place (source path, page, page count and crop of upscaled items). Throws
// std::runtime_error with the logged refusal text.
AiUpscalePreRipSummary run_ai_upscale_pre_rip(
    std::vector<SheetItem>& items, const RipSettings& settings,
    const std::function<void(const std::string&)>& progress_text,
    const AiUpscalePreRipServices& services = {});

}  // namespace ryn
