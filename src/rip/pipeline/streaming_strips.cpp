/*
 * Takes a streaming sheet through three stages, strip by strip: composing with halo rows,
 * screening and packing, and writing. A prepared strip is moved into the screening stage, whose
 * result is handed to the sheet thread for writing. The schedule runs the stages in turn or
 * overlapped, but has at most one compose task and one screening task going at a time, so the zero
 * plane and the scratch storage in the context need no lock between strips. Writing, profile
 * totals and stage hashes stay on the sheet thread and follow the write order. Buffers travel back
 * through the context's pools where those are set.
 */
#include "rip/pipeline/streaming_strips.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/logger.h"
#include "core/thread_pool.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/stage_hash.h"
#include "rip/pipeline/stream_rip.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

std::uint32_t map_row(const StreamingStripContext& ctx, std::uint32_t row) {
  return map_source_row_to_device_row(row, ctx.total_rows, ctx.src_dpi, ctx.y_dpi);
}

bool probe_on(const StreamingStripContext& ctx) {
  return ctx.probe != nullptr && ctx.probe->enabled;
}

// The white plane of a composed band: the white as composed (before the underbase) when the
// strip kept it, else the W plane.
const std::uint8_t* strip_white_plane(const ComposedStrip& strip, std::uint64_t n) {
  // A kept white shorter than n counts as not kept. The test for n = 0 stops an empty vector from
  // passing as a plane.
  if (strip.base_white.size() >= n && n != 0) return strip.base_white.data();
  return find_channel_plane(strip.planes, strip.channels, 4, 4, n);
}

// Screens one channel of one strip. It may run beside the other channels of the strip, so it only
// reads the strip and needs a scratch that no other running channel uses.
ChannelRipResult rip_streaming_channel(const StreamingStripContext& ctx,
                                       const PreparedStreamingStrip& strip,
                                       const std::uint8_t* plane, const std::uint8_t* occupancy,
                                       const ChokeContext* choke, int channel,
                                       RipEngine::ProcessScratch* scratch) {
  const Clock::time_point start = Clock::now();
  ChannelRipResult result;
  // Only the strip's own rows are screened (the halo rows feed the choke and are dropped),
  // into storage an earlier strip handed back.
  StripOutput output;
  if (strip.crop) {
    std::uint32_t first = 0, end = 0;
    ctx.engine->strip_device_rows(strip.process_h, strip.process_y0, ctx.total_rows, first, end);
    // The first comparison guards the second, whose unsigned subtraction would wrap if the crop
    // began past the rows the engine reports.
    if (strip.crop_top > end - first || strip.crop_rows > end - first - strip.crop_top)
      throw std::runtime_error("StreamRip: invalid DropMap crop rows");
    output.first_row = strip.crop_top;
    output.rows = strip.crop_rows;
  }
  DropMap reuse;
  if (ctx.map_pool != nullptr) {
    reuse = ctx.map_pool->take();
    // The engine gets a pointer to this local map, which therefore has to live until the call
    // below returns.
    output.reuse = &reuse;
  }
  result.map = ctx.engine->process_strip_rows(
      plane, static_cast<int>(ctx.width), strip.process_h, strip.process_y0, ctx.total_rows,
      channel, output, occupancy, choke, scratch, strip.film.empty() ? nullptr : strip.film.data());
  result.elapsed_ns = since(start);
  return result;
}

// Positions count from 0 in write order and are shown from 1.
std::string strip_text(const StreamingStripContext& ctx, std::uint64_t position) {
  return "Streaming strip " + std::to_string(position + 1) + "/" + std::to_string(ctx.strip_count);
}

float strip_percent(const StreamingStripContext& ctx, float position) {
  // The strips share the first 95 percent of the bar. The position may be fractional: halfway
  // through reading for the third of 10 strips it is 2.5, which gives 23.75.
  return position / static_cast<float>(ctx.strip_count) * 95.0f;
}

// While one strip is composed, a large source's rows may take many seconds to read: the bar
// moves on within the strip's share and the line says what is read. Reports only go up (a
// second source read in the same strip is heard once it passes the first) and come at most once
// per whole percent. Strips are composed one at a time and the sheet thread reports nothing
// while one is, so these reports never overlap the schedule's own; the lock keeps the items a
// strip composes side by side from overlapping each other.
class StripReadReporter {
 public:
  StripReadReporter(const StreamingStripContext& ctx, std::uint64_t position)
      : ctx_(ctx), position_(position) {
    if (!ctx_.rip->progress_callback) return;
    // The compositor keeps a callback that points to this object, so the destructor has to take it
    // out again before the object goes.
    ctx_.compositor->set_source_read_progress(
        [this](const std::string& path, std::uint32_t done, std::uint32_t rows) {
          report(path, done, rows);
        });
  }
  ~StripReadReporter() {
    if (ctx_.rip->progress_callback) ctx_.compositor->set_source_read_progress({});
  }
  // A copy would leave the callback pointing at the original, and its destructor would unregister
  // the original's callback early.
  StripReadReporter(const StripReadReporter&) = delete;
  StripReadReporter& operator=(const StripReadReporter&) = delete;

 private:
  void report(const std::string& path, std::uint32_t done, std::uint32_t rows) {
    if (rows == 0) return;
    // Multiplying in 64 bits matters from 42,949,673 rows on, where done * 100 no longer fits 32
    // bits. Capping done at rows holds the result to 100.
    const int percent = static_cast<int>(std::uint64_t{std::min(done, rows)} * 100 / rows);
    std::lock_guard lock(mutex_);
    if (percent <= reported_) return;
    reported_ = percent;
    ProgressInfo info;
    info.index = static_cast<std::int32_t>(position_);
    info.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx_.strip_count));
    info.percent = strip_percent(ctx_, static_cast<float>(position_) + static_cast<float>(percent) / 100.0f);
    info.text = strip_text(ctx_, position_) + ": reading " + ctx_.rip->source_display_name(path) +
                " " + std::to_string(percent) + "%";
    ctx_.rip->report_progress(info);
  }

  const StreamingStripContext& ctx_;
  std::uint64_t position_;
  std::mutex mutex_;
  // Starts at 0, so a read at 0 percent is not reported; the strip's announcement already stands
  // at that point of the bar.
  int reported_ = 0;
};

}  // namespace

void announce_streaming_strip(const StreamingStripContext& ctx, std::uint64_t position) {
  // Checked before the callback test, so each announcement is a cancellation point even when
  // nobody listens to progress.
  ctx.rip->throw_if_cancelled();
  if (!ctx.rip->progress_callback) return;
  ProgressInfo info;
  info.index = static_cast<std::int32_t>(position);
  info.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(ctx.strip_count));
  info.percent = strip_percent(ctx, static_cast<float>(position));
  info.text = strip_text(ctx, position);
  ctx.rip->report_progress(info);
}

std::uint64_t streaming_strip_index(const StreamingStripContext& ctx, std::uint64_t position) {
  // Without random access the strips go from the last to the first: with 4 strips, positions 0 to
  // 3 are strips 3, 2, 1 and 0.
  return ctx.random_access ? position : ctx.strip_count - 1 - position;
}

// Works out the strip's rows and halo, composes them, and derives the planes that screening needs.
// Those planes cover the halo rows too; the crop values tell the screening which device rows to
// keep.
PreparedStreamingStrip compose_streaming_strip(const StreamingStripContext& ctx,
                                               std::uint64_t index) {
  ScopedWorkerThreadPriority priority;
  PreparedStreamingStrip p;
  p.strip_y = static_cast<std::uint32_t>(index * ctx.strip_h_px);
  // The last strip takes what remains and may be shorter.
  p.strip_h = std::min(ctx.total_rows - p.strip_y, ctx.strip_h_px);
  p.device_y0 = map_row(ctx, p.strip_y);
  const std::uint32_t device_end = map_row(ctx, p.strip_y + p.strip_h);
  std::uint32_t process_end = p.strip_y + p.strip_h;
  p.process_y0 = p.strip_y;
  if (ctx.halo > 0) {
    // The halo is cut off at the top of the sheet, and below at its last row; the lower sum is
    // formed in 64 bits so that it cannot wrap.
    p.process_y0 = ctx.halo < p.strip_y ? p.strip_y - ctx.halo : 0;
    process_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{p.strip_y} + p.strip_h + ctx.halo, ctx.total_rows));
  }
  p.process_h = process_end - p.process_y0;
  // A strip can grow by at most one halo on each side. A larger one would break the memory bound
  // per strip, so it stops the RIP with its numbers in the error.
  const std::uint64_t bound = std::min<std::uint64_t>(2ull * ctx.halo + p.strip_h, ctx.total_rows);
  if (bound < p.process_h) {
    throw std::runtime_error(
        "StreamRip: streaming strip geometry expanded unexpectedly strip_idx=" +
        std::to_string(index) + " strip_y=" + std::to_string(p.strip_y) +
        " strip_h=" + std::to_string(p.strip_h) + " total_h=" + std::to_string(ctx.total_rows) +
        " process_y0=" + std::to_string(p.process_y0) + " process_y_end=" +
        std::to_string(process_end) + " process_h=" + std::to_string(p.process_h) +
        " max_expected_process_h=" + std::to_string(bound) + " halo=" + std::to_string(ctx.halo));
  }
  // With 300 to 720 dpi, halo 3 and a strip of 1024 rows from row 1024 on a longer sheet,
  // processing starts at row 1021. That maps to device row 2450 and the strip to 2458 up to 4915,
  // so crop_top is 8 and crop_rows is 2457.
  p.crop_top = p.device_y0 - map_row(ctx, p.process_y0);
  p.crop_rows = device_end - p.device_y0;
  // A strip that is the whole sheet has its halo cut off on both sides and needs no crop.
  p.crop = p.process_y0 != p.strip_y || p.process_h != p.strip_h;
  p.process_pixels = std::uint64_t{p.process_h} * ctx.width;
  const std::uint64_t n = p.process_pixels;

  // Turns the strip index back into its 1-based place in the write order, the reverse of
  // streaming_strip_index.
  const std::uint64_t shown = ctx.random_access ? index + 1 : ctx.strip_count - index;
  Logger::debug("StreamRip: strip ", shown, "/", ctx.strip_count, " src_y=", p.strip_y,
                " h=", p.strip_h, p.crop ? " with halo" : "");

  Clock::time_point start = Clock::now();
  {
    // The inner scope ends the read reports as soon as the strip is composed, before another strip
    // can register its own.
    StripReadReporter reporter(ctx, shown - 1);
    p.composed = ctx.compositor->compose_strip(p.process_y0, p.process_h);
  }
  p.compose_ns = since(start);

  if (probe_on(ctx)) {
    // The probe gets a copy of the strip's own rows alone; halo rows belong to neighbouring strips
    // and would be hashed twice. Rows the composed plane does not have stay 0.
    p.stage_planes.resize(ctx.channels.size());
    const std::size_t planes = std::min(ctx.channels.size(), p.composed.planes.size());
    const std::size_t row_bytes = ctx.width;
    for (std::size_t c = 0; c < planes; ++c) {
      std::vector<std::uint8_t>& out = p.stage_planes[c];
      out.assign(row_bytes * p.strip_h, 0);
      const std::vector<std::uint8_t>& src = p.composed.planes[c];
      for (std::uint32_t r = 0; r < p.strip_h; ++r) {
        const std::size_t row = p.strip_y - p.process_y0 + r;
        if ((row + 1) * row_bytes <= src.size()) {
          std::memcpy(out.data() + r * row_bytes, src.data() + row * row_bytes, row_bytes);
        }
      }
    }
  }
  if (ctx.needs_occupancy) {
    start = Clock::now();
    p.occupancy =
        build_color_occupancy_plane(p.composed.planes, p.composed.channels, ctx.width, p.process_h);
    p.occupancy_ns = since(start);
  }
  if (ctx.engine->tables_ink_zero()) {
    const ComposedStrip& c = p.composed;
    // Planes too short for the processed rows are passed as null, because build_film_plane cannot
    // check the length behind a bare pointer.
    p.film = build_film_plane(c.planes, c.base_white.size() >= n ? c.base_white.data() : nullptr,
                              c.spot_white_marker.size() >= n ? c.spot_white_marker.data() : nullptr,
                              ctx.width, p.process_h);
  }
  if (ctx.device_choke && ctx.light_protection) {
    const std::uint8_t* white = strip_white_plane(p.composed, n);
    // In hybrid mode the white plane serves as the alpha by which the colours are divided before
    // their lightness is judged.
    p.light_protection =
        build_light_protection_mask(p.composed.planes, p.composed.channels, ctx.width, p.process_h,
                                    ctx.lightness_threshold, ctx.hybrid ? white : nullptr);
  }
  return p;
}

// Packs the screened maps into one buffer for the writer. It runs at the end of the screening
// task, so the sheet thread has only the finished bytes to write.
void pack_streaming_strip(const StreamingStripContext& ctx, StreamingStripResult& r) {
  if (ctx.packed_pool != nullptr) r.packed = ctx.packed_pool->take();
  try {
    const std::vector<DropMapView> views = drop_map_views(std::span<const DropMap>(r.maps));
    ctx.writer->pack_dropmaps_strip(views, r.device_y0, r.packed);
  } catch (...) {
    // The error is carried in the result instead of thrown, so that write_streaming_strip can
    // abort the writer's stream on the sheet thread when this strip's turn comes.
    r.pack_error = std::current_exception();
  }
  // Read before the maps are handed back below, since the list is empty afterwards.
  if (!r.maps.empty()) r.device_rows = r.maps.front().height;
  // The stage probe hashes the maps on the sheet thread; otherwise they are done with.
  if (ctx.map_pool != nullptr && !probe_on(ctx)) {
    for (DropMap& map : r.maps)
      if (map.data.capacity() != 0) ctx.map_pool->give(std::move(map));
    r.maps.clear();
  }
}

// Takes the strip by value and so owns its planes until it returns; the channel tasks hold bare
// pointers into them.
StreamingStripResult rip_streaming_strip(const StreamingStripContext& ctx,
                                         PreparedStreamingStrip strip) {
  ScopedWorkerThreadPriority priority;
  StreamingStripResult r;
  r.strip_y = strip.strip_y;
  r.strip_h = strip.strip_h;
  r.device_y0 = strip.device_y0;
  r.source_strip_pixels = strip.process_pixels;
  r.compose_ns = strip.compose_ns;
  r.occupancy_ns = strip.occupancy_ns;
  r.stage_planes = std::move(strip.stage_planes);
  const std::uint64_t n = strip.process_pixels;

  // Null means no occupancy, and without it no choke context is built below either.
  const std::uint8_t* occupancy =
      ctx.needs_occupancy && !strip.occupancy.empty() ? strip.occupancy.data() : nullptr;
  const std::uint8_t* light = ctx.light_protection && !strip.light_protection.empty()
                                  ? strip.light_protection.data()
                                  : nullptr;
  ChokeContext choke;
  bool has_choke = false;
  // The context's planes go back to the pool when the strip is screened (or fails).
  struct GiveBack {
    const StreamingStripContext& ctx;
    ChokeContext& choke;
    // Held by reference and read when the scope ends: a rebuild that throws leaves it false, and
    // the half-built context is not pooled.
    const bool& built;
    ~GiveBack() {
      if (ctx.choke_pool == nullptr || !built) return;
      try {
        ctx.choke_pool->give(std::move(choke));
      } catch (...) {
        // Without room in the pool the storage is simply freed.
      }
    }
  } give_back{ctx, choke, has_choke};
  if (occupancy != nullptr && ctx.device_choke) {
    const Clock::time_point start = Clock::now();
    const std::uint8_t* marker = strip.composed.spot_white_marker.size() >= n && n != 0
                                     ? strip.composed.spot_white_marker.data()
                                     : nullptr;
    // The pooled context brings its old storage along, and the rebuild fills it for this strip.
    if (ctx.choke_pool != nullptr) choke = ctx.choke_pool->take();
    ctx.engine->rebuild_choke_context(choke, occupancy, ctx.width, strip.process_h,
                                      strip.process_y0, ctx.total_rows, marker,
                                      strip_white_plane(strip.composed, n), light);
    r.choke_context_ns = since(start);
    has_choke = true;
  }

  const std::size_t count = ctx.channels.size();
  r.maps.resize(count);
  r.channel_ns.assign(count, 0);
  std::vector<const std::uint8_t*> planes(count, nullptr);
  std::vector<const std::uint8_t*> occupancies(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    if (i < strip.composed.planes.size() && !strip.composed.planes[i].empty()) {
      planes[i] = strip.composed.planes[i].data();
    } else {
      // Channels without a composed plane share one plane of zeros. It grows at most once per
      // strip, at the first such channel, so pointers already taken for this strip stay valid.
      if (ctx.zero_plane->size() < n) ctx.zero_plane->resize(static_cast<std::size_t>(n), 0);
      planes[i] = ctx.zero_plane->data();
    }
    // Channels that are not assignable inks, white among them, are screened without the occupancy
    // plane.
    occupancies[i] =
        is_assignable_output_channel(static_cast<int>(ctx.channels[i])) ? occupancy : nullptr;
  }
  const ChokeContext* choke_ptr = has_choke ? &choke : nullptr;

  // Runs on this task's own thread, also in the parallel case, so the totals need no lock. Results
  // land by channel index, whatever order the channels finish in.
  auto take = [&r](std::size_t i, ChannelRipResult&& result) {
    r.channel_ns[i] += result.elapsed_ns;
    r.device_channel_pixels += std::uint64_t{result.map.width} * result.map.height;
    r.maps[i] = std::move(result.map);
  };
  if (ctx.parallel_channels && ctx.channel_pool != nullptr) {
    std::vector<std::future<ChannelRipResult>> futures;
    futures.reserve(count);
    std::exception_ptr first_error;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        // Channels run side by side here, hence one scratch per channel; the sequential branch
        // below reuses a single one.
        RipEngine::ProcessScratch* scratch = &(*ctx.scratches)[i];
        const std::uint8_t* plane = planes[i];
        const std::uint8_t* occ = occupancies[i];
        futures.push_back(
            ctx.channel_pool->submit([&ctx, &strip, plane, occ, choke_ptr, i, scratch]() {
              return rip_streaming_channel(ctx, strip, plane, occ, choke_ptr, static_cast<int>(i),
                                           scratch);
            }));
      }
    } catch (...) {
      // A failed submit does not leave at once: the channels submitted before it are still running
      // and are collected first.
      first_error = std::current_exception();
    }
    // Every submitted channel reads this task's planes: collect all before an error leaves.
    for (std::size_t i = 0; i < futures.size(); ++i) {
      try {
        ChannelRipResult result = futures[i].get();
        // After an error the remaining results are dropped, and the first error is the one that is
        // thrown.
        if (!first_error) take(i, std::move(result));
      } catch (...) {
        if (!first_error) first_error = std::current_exception();
      }
    }
    if (first_error) std::rethrow_exception(first_error);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      take(i, rip_streaming_channel(ctx, strip, planes[i], occupancies[i], choke_ptr,
                                    static_cast<int>(i), ctx.sequential_scratch));
    }
  }
  pack_streaming_strip(ctx, r);
  return r;
}

// Has to be called in write order, one strip at a time. It feeds the probe and the profile, then
// writes the packed rows and returns their buffer.
void write_streaming_strip(const StreamingStripContext& ctx, StreamingStripResult& result) {
  if (probe_on(ctx)) {
    for (std::size_t i = 0; i < result.stage_planes.size(); ++i) {
      ctx.probe->layout_stage.add_plane(i, result.stage_planes[i]);
    }
    for (std::size_t i = 0; i < result.maps.size(); ++i) {
      ctx.probe->final_stage.add_plane(i, result.maps[i].data);
    }
  }
  StreamRipProfile& profile = *ctx.profile;
  if (profile.enabled) {
    profile.strip_count += 1;
    profile.source_strip_pixels += result.source_strip_pixels;
    profile.device_channel_pixels += result.device_channel_pixels;
    profile.compose_ns += result.compose_ns;
    profile.occupancy_ns += result.occupancy_ns;
    profile.choke_context_ns += result.choke_context_ns;
    // The per-channel totals grow to the number of channels on the first strip and keep their sums
    // afterwards.
    if (profile.rip_channel_ns.size() < result.channel_ns.size()) {
      profile.rip_channel_ns.resize(result.channel_ns.size(), 0);
    }
    for (std::size_t i = 0; i < result.channel_ns.size(); ++i)
      profile.rip_channel_ns[i] += result.channel_ns[i];
  }
  // A packing failure surfaces here: the stream is aborted before the error goes on, and nothing
  // of this strip is written.
  if (result.pack_error) {
    ctx.writer->abort_stream();
    std::rethrow_exception(result.pack_error);
  }
  {
    ScopedProfileTimer timer(&profile.enabled, &profile.writer_ns);
    ctx.writer->write_packed_strip(result.packed);
  }
  // The buffer goes back after the write has returned, because the next screening task may take it
  // at once.
  if (ctx.packed_pool != nullptr && result.packed.capacity != 0)
    ctx.packed_pool->give(std::move(result.packed));
  *ctx.rows_written += result.device_rows;
}

// Drives the strips in write order. The calling thread announces and writes; an error from a stage
// reaches it through the futures.
void run_streaming_schedule(const StreamingStripContext& ctx) {
  const std::uint64_t n = ctx.strip_count;
  if (n == 0) return;
  announce_streaming_strip(ctx, 0);
  // With a depth below 2 or a single strip there is nothing to overlap, so each strip is composed,
  // screened and written before the next begins.
  if (ctx.pipeline_depth < 2 || n < 2) {
    for (std::uint64_t p = 0; p < n; ++p) {
      if (p != 0) announce_streaming_strip(ctx, p);
      StreamingStripResult result =
          rip_streaming_strip(ctx, compose_streaming_strip(ctx, streaming_strip_index(ctx, p)));
      write_streaming_strip(ctx, result);
    }
    return;
  }

  // Overlapped: one compose task and one RIP task beside the sheet thread, which writes.
  auto compose = [&ctx](std::uint64_t position) {
    // The explicit async policy starts the task at once. A deferred future would never report
    // ready to the wait_for below, and its work would run on the sheet thread.
    return std::async(std::launch::async, [&ctx, position]() {
      return compose_streaming_strip(ctx, streaming_strip_index(ctx, position));
    });
  };
  auto rip = [&ctx](PreparedStreamingStrip strip) {
    // The lambda is mutable so that the captured strip can be moved on rather than copied.
    return std::async(std::launch::async, [&ctx, s = std::move(strip)]() mutable {
      return rip_streaming_strip(ctx, std::move(s));
    });
  };
  std::future<PreparedStreamingStrip> composing;
  std::future<StreamingStripResult> ripping;
  std::future<StreamingStripResult> ripping_next;
  try {
    composing = compose(0);
    // Collecting strip 0 blocks, as there is nothing to write yet; strip 1 is then composed while
    // strip 0 is screened.
    ripping = rip(composing.get());
    if (n > 1) {
      announce_streaming_strip(ctx, 1);
      composing = compose(1);
    }
    // With 3 strips: round 0 collects strip 0, starts screening 1, writes 0 and starts composing
    // 2; round 1 collects strip 1, starts screening 2 and writes 1; round 2 writes 2.
    for (std::uint64_t k = 0; k < n; ++k) {
      StreamingStripResult result = ripping.get();
      bool started_next = false;
      // If the next strip is already composed, its screening starts before the write and overlaps
      // it. Otherwise the write goes first and the wait for the compose task comes after it.
      if (k + 1 < n && composing.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        ripping_next = rip(composing.get());
        started_next = true;
      }
      write_streaming_strip(ctx, result);
      if (k + 1 < n && !started_next) ripping_next = rip(composing.get());
      if (k + 1 < n) ripping = std::move(ripping_next);
      // The compose task for k + 1 has been collected by now, so only one strip is composed at a
      // time and this announcement cannot overlap a read report.
      if (k + 2 < n) {
        announce_streaming_strip(ctx, k + 2);
        composing = compose(k + 2);
      }
    }
  } catch (...) {
    // No task may outlive the compositor, engine and writer it uses.
    if (composing.valid()) composing.wait();
    if (ripping.valid()) ripping.wait();
    if (ripping_next.valid()) ripping_next.wait();
    throw;
  }
}

}  // namespace ryn
