#include "rip/pipeline/full_buffer_rip.h"

#include <chrono>
#include <cstring>
#include <future>

#include "core/logger.h"
#include "core/thread_pool.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/stage_hash.h"
#include "rip/pipeline/stream_rip.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/streaming_strips.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

struct SheetBuffers {
  BytePlanes planes;
  std::vector<std::uint32_t> channels;
  std::vector<std::uint8_t> spot_white_marker;
  std::vector<std::uint8_t> base_white;
  std::vector<std::uint8_t> film;  // where something is printed, when a table inks 0
};

ChannelRipResult rip_full_buffer_channel(const FullBufferRipContext& ctx, const SheetBuffers& sheet,
                                         const std::uint8_t* occupancy, const ChokeContext* choke,
                                         int channel, RipEngine::ProcessScratch* scratch) {
  const Clock::time_point start = Clock::now();
  const std::uint8_t* occ = is_assignable_output_channel(
                                static_cast<int>(ctx.channels[static_cast<std::size_t>(channel)]))
                                ? occupancy
                                : nullptr;
  ChannelRipResult result;
  result.map = ctx.engine->process(sheet.planes[static_cast<std::size_t>(channel)].data(),
                                   static_cast<int>(ctx.src_width), ctx.src_height, channel, occ,
                                   nullptr, choke, scratch,
                                   sheet.film.empty() ? nullptr : sheet.film.data());
  result.elapsed_ns = since(start);
  return result;
}

}  // namespace

std::uint64_t estimate_full_buffer_bytes(const FullBufferEstimateInput& in) {
  const std::uint64_t source_px =
      checked_size_mul(in.src_width, in.src_height, "full-buffer source pixel");
  const std::uint64_t device_px =
      checked_size_mul(in.dev_width, in.dev_height, "full-buffer device pixel");
  const std::uint64_t t = std::max<std::uint32_t>(in.channel_count, 1);
  std::uint64_t planes = t + 1;
  if (in.needs_occupancy) {
    planes += 1;
    if (in.light_protection) planes += 1;
  }
  std::uint64_t estimate = checked_size_add(
      checked_size_mul(source_px, planes, "full-buffer source buffer"),
      checked_size_mul(device_px, t, "full-buffer device dropmap"), "full-buffer memory estimate");
  const std::uint64_t c = in.parallel_channels ? t : 1;
  const std::uint64_t d =
      in.color_resampling == ResamplingMode::hard && in.white_resampling == ResamplingMode::hard
          ? 0
          : c;
  std::uint64_t scratch = checked_size_mul(
      checked_size_mul(in.src_height, in.dev_width, "full-buffer horizontal density"), d,
      "full-buffer horizontal density contexts");
  if (in.needs_occupancy) {
    scratch = checked_size_add(
        scratch, checked_size_mul(device_px, c, "full-buffer density-device contexts"),
        "full-buffer scratch estimate");
  }
  scratch = checked_size_add(scratch,
                             checked_size_mul(in.dev_width, c, "full-buffer density-row contexts"),
                             "full-buffer scratch estimate");
  return checked_size_add(estimate, checked_size_mul(scratch, 4, "full-buffer scratch byte"),
                          "full-buffer memory estimate");
}

std::string format_mib(std::uint64_t bytes) {
  return format_default_double(static_cast<double>(bytes) / 1048576.0) + " MiB";
}

void check_full_buffer_memory_cap(const FullBufferEstimateInput& in) {
  const std::uint64_t estimate = estimate_full_buffer_bytes(in);
  if (estimate > kFullBufferMemoryCapBytes) {
    throw std::runtime_error("StreamRip full-buffer memory cap exceeded: estimate " +
                             format_mib(estimate) + " > cap " +
                             format_mib(kFullBufferMemoryCapBytes));
  }
}

namespace {

// The whole sheet composed strip by strip into sheet-sized planes.
SheetBuffers compose_sheet(const FullBufferRipContext& ctx, std::size_t plane_bytes) {
  StreamRipProfile& profile = *ctx.profile;
  const std::size_t n = ctx.channels.size();
  const std::size_t width = ctx.src_width;
  SheetBuffers sheet;
  sheet.planes.assign(n, std::vector<std::uint8_t>(plane_bytes, 0));
  sheet.channels = ctx.channels;
  sheet.spot_white_marker.assign(plane_bytes, 0);

  for (std::uint64_t i = 0; i < ctx.strip_count; ++i) {
    ctx.rip->throw_if_cancelled();
    const std::uint32_t y0 = static_cast<std::uint32_t>(i * ctx.strip_h_px);
    const std::uint32_t rows = std::min(ctx.strip_h_px, ctx.src_height - y0);
    ProgressInfo info;
    info.index = static_cast<std::int32_t>(i);
    info.count = static_cast<std::int32_t>(ctx.strip_count);
    info.percent = static_cast<float>(i) / static_cast<float>(ctx.strip_count) * 45.0f;
    info.text =
        "Compositing strip " + std::to_string(i + 1) + "/" + std::to_string(ctx.strip_count);
    ctx.rip->report_progress(info);
    if (profile.enabled) {
      profile.strip_count += 1;
      profile.source_strip_pixels += std::uint64_t{ctx.src_width} * rows;
    }
    ComposedStrip strip;
    {
      ScopedProfileTimer timer(&profile.enabled, &profile.compose_ns);
      strip = ctx.compositor->compose_strip(y0, rows);
    }
    ScopedProfileTimer timer(&profile.enabled, &profile.full_buffer_copy_ns);
    const std::size_t bytes = width * rows;
    const std::size_t offset = width * y0;
    for (std::size_t c = 0; c < n && c < strip.planes.size(); ++c) {
      if (strip.planes[c].size() >= bytes) {
        std::memcpy(sheet.planes[c].data() + offset, strip.planes[c].data(), bytes);
      }
    }
    if (strip.spot_white_marker.size() >= bytes) {
      std::memcpy(sheet.spot_white_marker.data() + offset, strip.spot_white_marker.data(), bytes);
    }
    if (strip.base_white.size() >= bytes && bytes != 0) {
      if (sheet.base_white.empty()) sheet.base_white.assign(plane_bytes, 0);
      std::memcpy(sheet.base_white.data() + offset, strip.base_white.data(), bytes);
    }
    if (!strip.channels.empty()) sheet.channels = strip.channels;
  }
  if (ctx.engine->tables_ink_zero()) {
    sheet.film = build_film_plane(sheet.planes,
                                  sheet.base_white.empty() ? nullptr : sheet.base_white.data(),
                                  sheet.spot_white_marker.data(), ctx.src_width, ctx.src_height);
  }
  return sheet;
}

// The sheet's colour occupancy and, under a device choke, its choke context; `choke` stays
// empty (and the pointers null) where the sheet has no choke.
struct SheetChoke {
  std::vector<std::uint8_t> occupancy;
  std::vector<std::uint8_t> light_mask;
  ChokeContext context;
  const std::uint8_t* source = nullptr;   // the occupancy, where the sheet needs it
  const ChokeContext* applied = nullptr;  // the context, where one was built
};

void build_sheet_choke(const FullBufferRipContext& ctx, const SheetBuffers& sheet, std::size_t plane_bytes,
                       SheetChoke& choke) {
  StreamRipProfile& profile = *ctx.profile;
  if (ctx.needs_occupancy) {
    ScopedProfileTimer timer(&profile.enabled, &profile.occupancy_ns);
    choke.occupancy =
        build_color_occupancy_plane(sheet.planes, sheet.channels, ctx.src_width, ctx.src_height);
  }
  const std::uint8_t* white =
      sheet.base_white.size() >= plane_bytes && plane_bytes != 0
          ? sheet.base_white.data()
          : find_channel_plane(sheet.planes, sheet.channels, 4, 4, plane_bytes);
  if (ctx.device_choke && ctx.light_protection) {
    choke.light_mask =
        build_light_protection_mask(sheet.planes, sheet.channels, ctx.src_width, ctx.src_height,
                                    ctx.lightness_threshold, ctx.hybrid ? white : nullptr);
  }
  choke.source = !choke.occupancy.empty() && ctx.needs_occupancy ? choke.occupancy.data() : nullptr;
  const std::uint8_t* light =
      !choke.light_mask.empty() && ctx.light_protection ? choke.light_mask.data() : nullptr;
  if (choke.source != nullptr && ctx.device_choke) {
    ScopedProfileTimer timer(&profile.enabled, &profile.choke_context_ns);
    choke.context = ctx.engine->build_choke_context(choke.source, ctx.src_width, ctx.src_height, 0,
                                                    ctx.src_height, sheet.spot_white_marker.data(), white,
                                                    light);
    choke.applied = &choke.context;
  }
}

void take_channel_result(StreamRipProfile& profile, std::size_t c, ChannelRipResult& r, std::vector<DropMap>& results) {
  if (profile.enabled) {
    profile.rip_channel_ns[c] += r.elapsed_ns;
    profile.device_channel_pixels += std::uint64_t{r.map.width} * r.map.height;
  }
  results[c] = std::move(r.map);
}

// The channels screened one after the other, each announced.
void rip_channels_in_turn(const FullBufferRipContext& ctx, const SheetBuffers& sheet, const SheetChoke& choke,
                          std::vector<DropMap>& results) {
  const std::size_t n = results.size();
  RipEngine::ProcessScratch scratch;
  for (std::size_t c = 0; c < n; ++c) {
    ctx.rip->throw_if_cancelled();
    ProgressInfo info;
    info.index = static_cast<std::int32_t>(c);
    info.count = static_cast<std::int32_t>(n);
    info.percent = static_cast<float>(c) / static_cast<float>(n) * 45.0f + 45.0f;
    info.text = "Ripping channel " + std::to_string(c + 1) + "/" + std::to_string(n);
    ctx.rip->report_progress(info);
    ChannelRipResult r = rip_full_buffer_channel(ctx, sheet, choke.source, choke.applied,
                                                 static_cast<int>(c), &scratch);
    take_channel_result(*ctx.profile, c, r, results);
  }
}

// The channels screened side by side on the channel pool; every task is waited for before the
// first failure is thrown again.
void rip_channels_side_by_side(const FullBufferRipContext& ctx, const SheetBuffers& sheet, const SheetChoke& choke,
                               std::vector<DropMap>& results) {
  const std::size_t n = results.size();
  ctx.rip->throw_if_cancelled();
  ProgressInfo info;
  info.count = static_cast<std::int32_t>(n);
  info.percent = 45.0f;
  info.text = "Ripping channels";
  ctx.rip->report_progress(info);
  const std::uint8_t* choke_source = choke.source;
  const ChokeContext* choke_ptr = choke.applied;
  std::vector<RipEngine::ProcessScratch> scratches(n);
  std::vector<std::future<ChannelRipResult>> futures;
  std::exception_ptr first_error;
  try {
    for (std::size_t c = 0; c < n; ++c) {
      RipEngine::ProcessScratch* scratch = &scratches[c];
      futures.push_back(
          ctx.channel_pool->submit([&ctx, &sheet, choke_source, choke_ptr, c, scratch]() {
            return rip_full_buffer_channel(ctx, sheet, choke_source, choke_ptr,
                                           static_cast<int>(c), scratch);
          }));
    }
  } catch (...) {
    first_error = std::current_exception();
  }
  for (std::size_t c = 0; c < futures.size(); ++c) {
    try {
      ChannelRipResult r = futures[c].get();
      if (first_error) continue;
      take_channel_result(*ctx.profile, c, r, results);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace

void run_full_buffer_rip(const FullBufferRipContext& ctx) {
  Logger::warn("StreamRip: Y scale ", ctx.src_dpi, "->", ctx.y_dpi,
               ") is using compatibility full-buffer path");
  StreamRipProfile& profile = *ctx.profile;
  const std::size_t n = ctx.channels.size();
  const std::size_t plane_bytes = static_cast<std::size_t>(
      checked_size_mul(ctx.src_width, ctx.src_height, "full-buffer source pixel"));
  const SheetBuffers sheet = compose_sheet(ctx, plane_bytes);

  const bool probe_on = ctx.probe != nullptr && ctx.probe->enabled;
  if (probe_on) {
    for (std::size_t c = 0; c < n; ++c) ctx.probe->layout_stage.add_plane(c, sheet.planes[c]);
  }
  std::vector<DropMap> results(n);
  SheetChoke choke;
  build_sheet_choke(ctx, sheet, plane_bytes, choke);
  if (profile.rip_channel_ns.size() < n) profile.rip_channel_ns.resize(n, 0);
  if (!ctx.parallel_channels || ctx.channel_pool == nullptr) {
    rip_channels_in_turn(ctx, sheet, choke, results);
  } else {
    rip_channels_side_by_side(ctx, sheet, choke, results);
  }

  ProgressInfo writing;
  writing.percent = 95.0f;
  writing.text = "Writing " + ctx.extension;
  ctx.rip->report_progress(writing);
  if (probe_on) {
    for (std::size_t c = 0; c < n; ++c) ctx.probe->final_stage.add_plane(c, results[c].data);
  }
  ScopedProfileTimer timer(&profile.enabled, &profile.writer_ns);
  ctx.writer->write_dropmaps(results, ctx.output_path);
}

}  // namespace ryn
