#pragma once

// The compatibility full-buffer path of a sheet RIP, used when the device y resolution is below
// the composition resolution: the whole sheet is composed into sheet-sized planes and every
// channel is screened in one piece, under a 2 GiB memory estimate.

#include <cstdint>
#include <string>
#include <vector>

#include "rip/engine/rip_engine.h"
#include "rip/pipeline/sheet_run_context.h"
#include "settings/job_settings_tokens.h"

namespace ryn {

inline constexpr std::uint64_t kFullBufferMemoryCapBytes = 2147483648ull;

struct FullBufferEstimateInput {
  std::uint32_t src_width = 0;
  std::uint32_t src_height = 0;
  std::uint32_t dev_width = 0;
  std::uint32_t dev_height = 0;
  std::uint32_t channel_count = 0;
  bool needs_occupancy = false;
  bool light_protection = false;
  bool parallel_channels = false;
  ResamplingMode color_resampling = ResamplingMode::smooth;
  ResamplingMode white_resampling = ResamplingMode::smooth;
};

std::uint64_t estimate_full_buffer_bytes(const FullBufferEstimateInput& in);
// Throws "StreamRip full-buffer memory cap exceeded: ..." when the estimate exceeds 2 GiB.
void check_full_buffer_memory_cap(const FullBufferEstimateInput& in);
// bytes / 1 MiB in the stream's default form, followed by " MiB".
std::string format_mib(std::uint64_t bytes);

struct FullBufferRipContext : SheetRunContext {
  explicit FullBufferRipContext(const SheetRunContext& shared) : SheetRunContext(shared) {}
  std::uint32_t src_width = 0;
  std::uint32_t src_height = 0;
  std::string extension;  // ".prt"
  std::string output_path;
};

// Composes, screens and writes the whole sheet; publishes the printer file.
void run_full_buffer_rip(const FullBufferRipContext& ctx);

}  // namespace ryn
