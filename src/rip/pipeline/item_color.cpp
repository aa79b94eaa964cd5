// Colour stage, band kernels, chunk worker and sheet logo of the strip compositor.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/logger.h"
#include "nesting/label_layout.h"
#include "rip/pipeline/compositor_internals.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

// Turns sampled item colours into output channel values and writes them into a strip, row by row.
// setup_item_color settles once per item which converter runs and how many channels it delivers;
// compose_item_band then samples each row, converts the sampled span through convert_item_span and
// assembles the plane values. A null ConverterSet means the compositor's shared converters, used
// under converter_mutex_; a set that is passed in is used without a lock, so it must belong to one
// thread. A failed ICC conversion ends here in a logged exception and does not fall back to the
// naive conversion. The sheet logo uses the shared converters and stamps its pixels one at a time.
void raise_icc_fail_closed(const std::string& reason_in) {
  const std::string reason = reason_in.empty() ? "unknown ICC/profile error" : reason_in;
  Logger::instance().log(LogLevel::ERROR, "StripCompositor: ICC/profile fail-closed: ", reason);
  throw std::runtime_error("ICC/profile conversion failed: " + reason);
}

// Takes the count from the set's own converter, else from the shared one. The shared branch locks
// converter_mutex_, which is not recursive, so a caller must not hold it.
std::uint32_t CompositorInternals::rgb_output_channel_count(StripCompositor& c, ConverterSet* set) {
  int n = 4;
  if (set && set->rgb) {
    n = set->rgb->output_channel_count();
  } else {
    std::lock_guard<std::mutex> lock(c.converter_mutex_);
    if (c.shared_rgb_) n = c.shared_rgb_->output_channel_count();
  }
  // The floor of 4 lets callers read C, M, Y and K from each converted pixel without a check: a
  // converter that reports 3 still gives 4.
  return static_cast<std::uint32_t>(std::max(n, 4));
}

std::uint32_t CompositorInternals::cmyk_output_channel_count(StripCompositor& c,
                                                             ConverterSet* set) {
  int n = 4;
  if (set && set->cmyk) {
    n = set->cmyk->output_channel_count();
  } else {
    std::lock_guard<std::mutex> lock(c.converter_mutex_);
    if (c.shared_cmyk_) n = c.shared_cmyk_->output_channel_count();
  }
  return static_cast<std::uint32_t>(std::max(n, 4));
}

// A missing converter and a failed transform both give false, and the caller raises. With a set
// only that set is tried: there is no step back to the shared converter, as there is in the
// channel count. The lock spans the whole transform because several threads may reach the shared
// converter.
bool CompositorInternals::convert_rgb_span(StripCompositor& c, ConverterSet* set,
                                           const std::uint8_t* rgb, std::uint8_t* out,
                                           std::size_t count) {
  if (set) return set->rgb && set->rgb->transform(rgb, out, count);
  std::lock_guard<std::mutex> lock(c.converter_mutex_);
  return c.shared_rgb_ && c.shared_rgb_->transform(rgb, out, count);
}

// Raises by itself instead of returning a result, so a caller that gets control back has converted
// pixels in out. force_cmyk_icc_fail skips the transform and so ends in the same exception.
void CompositorInternals::convert_cmyk_span(StripCompositor& c, ConverterSet* set,
                                            const std::uint8_t* cmyk, std::uint8_t* out,
                                            std::size_t count) {
  bool ok = false;
  if (!c.force_cmyk_icc_fail()) {
    if (set) {
      ok = set->cmyk && set->cmyk->transform(cmyk, out, count);
    } else {
      std::lock_guard<std::mutex> lock(c.converter_mutex_);
      ok = c.shared_cmyk_ && c.shared_cmyk_->transform(cmyk, out, count);
    }
  }
  if (!ok) raise_icc_fail_closed("CMYK->CMYK ICC conversion failed at runtime");
}

// Maps each converter output channel to an index in planes, or -1 for none. The first four entries
// stay -1, as they are the process colours. With n = 6, planes {1, 2, 3, 4, 7} and a second entry
// that parses to 7, map[5] becomes 4.
std::vector<int> converter_extra_output_map(const IccSettings& icc,
                                            const std::vector<std::uint32_t>& planes,
                                            std::uint32_t n) {
  std::vector<int> map(std::max<std::uint32_t>(4, n), -1);
  if (n <= 4) return map;
  // Only channels 4 to 7 can be mapped: n = 6 gives k = 2, while n = 10 gives k = 4 and leaves
  // map[8] and map[9] at -1.
  const std::size_t k = n <= 8 ? n - 4 : 4;
  const auto& entries = icc.output_profile_extra_channel_map;
  for (std::size_t j = 0; j < std::min(k, entries.size()); ++j) {
    if (entries[j].empty()) continue;
    const int id = static_cast<int>(parse_output_channel_token(entries[j]));
    // An id outside 5 to 19, or one the strip has no plane for, leaves the channel unmapped
    // without an error.
    if (id < 5 || id > 19) continue;
    const auto it = std::find(planes.begin(), planes.end(), static_cast<std::uint32_t>(id));
    if (it != planes.end()) map[4 + j] = static_cast<int>(it - planes.begin());
  }
  return map;
}

// A plane with an id from 5 to 19 counts even when no converter channel feeds it, because it still
// has to be given a value for every covered pixel.
bool has_extra_planes(const std::vector<std::uint32_t>& planes, const std::vector<int>& map) {
  for (int e : map)
    if (e >= 0) return true;
  for (std::uint32_t id : planes)
    if (id >= 5 && id <= 19) return true;
  return false;
}

// Needs plan.planes and the plan's input kind settled beforehand, so make_item_plan comes first.
// Fills the flags, n, the extra map and the plan's plane layout, and returns the nanoseconds spent
// on converters, which is 0 without profiling or with ICC off.
std::uint64_t setup_item_color(StripCompositor& c, ConverterSet* set, bool rgb_input, bool& rgb_icc,
                               bool& cmyk_icc, std::uint32_t& n, std::vector<int>& extra_map,
                               ItemSamplingPlan& plan) {
  const IccSettings& icc = c.icc_settings();
  rgb_icc = cmyk_icc = false;
  std::uint64_t ns = 0;
  if (icc.enabled) {
    if (icc.output_profile.empty())
      raise_icc_fail_closed("ICC is enabled but output profile is empty");
    const std::uint64_t t0 = c.profiling() ? steady_ns() : 0;
    std::string error;
    if (rgb_input) {
      if (!CompositorInternals::ensure_rgb_converter(c, set, error)) raise_icc_fail_closed(error);
      // A CMYK item without an input CMYK profile sets neither flag: n stays 4 and its bytes are
      // later copied unconverted.
      rgb_icc = true;
    } else if (!icc.input_cmyk_profile.empty()) {
      if (!CompositorInternals::ensure_cmyk_converter(c, set, error)) raise_icc_fail_closed(error);
      cmyk_icc = true;
    }
    if (c.profiling()) ns = steady_ns() - t0;
  }
  // Read only after the converter has been ensured, since the count comes from that converter.
  n = rgb_icc    ? CompositorInternals::rgb_output_channel_count(c, set)
      : cmyk_icc ? CompositorInternals::cmyk_output_channel_count(c, set)
                 : 4;
  extra_map = converter_extra_output_map(icc, plan.planes, n);
  // has_extra must be set before the next line, which passes it to plane_layout_code.
  plan.has_extra = has_extra_planes(plan.planes, extra_map);
  plan.plane_layout = plane_layout_code(plan.planes, plan.has_extra);
  return ns;
}

// Input has 3 bytes a pixel for RGB and 4 for CMYK; output has n bytes a pixel with ICC and 4
// without. Returns false only for the plain copy, so that compose_item_band does not book it as
// conversion time.
bool convert_item_span(StripCompositor& c, ConverterSet* set, bool rgb_input, bool rgb_icc,
                       bool cmyk_icc, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count) {
  if (rgb_input && !rgb_icc) {
    rgb_to_cmyk_naive(in, out, count);
    return true;
  }
  if (rgb_input) {
    if (!CompositorInternals::convert_rgb_span(c, set, in, out, count))
      raise_icc_fail_closed("RGB->CMYK ICC conversion failed at runtime");
    return true;
  }
  if (cmyk_icc) {
    CompositorInternals::convert_cmyk_span(c, set, in, out, count);
    return true;
  }
  std::copy(in, in + count * 4, out);
  return false;
}

ComposeRowChunkStats compose_item_band(ItemBandContext& ctx, std::uint32_t r0, std::uint32_t r1,
                                       ConverterSet* set, BandKernel kernel) {
  // Rows r0 to r1 (exclusive) count from the item's top, not the strip's. ctx is only read here,
  // so bands with separate rows and separate sets can run over the same ctx at once.
  ComposeRowChunkStats stats;
  StripCompositor& c = *ctx.compositor;
  ComposedStrip& strip = *ctx.strip;
  const bool prof = c.profiling();
  ConverterSet* conv_set = ctx.item_set;
  if (set) {
    conv_set = set;
    // setup_item_color may have prepared a different set or the shared converters, so a band's own
    // set has to get its converter before the first row.
    if (ctx.rgb_icc || ctx.cmyk_icc) {
      const std::uint64_t t0 = prof ? steady_ns() : 0;
      std::string error;
      const bool ok =
          ctx.rgb_icc ? CompositorInternals::ensure_rgb_converter(c, set, error) : CompositorInternals::ensure_cmyk_converter(c, set, error);
      if (!ok) raise_icc_fail_closed(error);
      if (prof) stats.icc_init_ns += steady_ns() - t0;
    }
  }
  const ItemSamplingPlan& p = ctx.plan;
  const std::int64_t s0 = strip.y0, s1 = std::int64_t{strip.y0} + strip.rows;
  // Visible item columns: those whose sheet column is inside the strip width.
  const std::int64_t xa = std::clamp<std::int64_t>(-ctx.x0, 0, p.out_w);
  // With x0 = -30, an item 100 wide and a strip 50 wide, xa is 30 and xb is 80: item columns 30 to
  // 79 land on strip columns 0 to 49.
  const std::int64_t xb = std::clamp<std::int64_t>(std::int64_t{strip.width} - ctx.x0, 0, p.out_w);
  if (xa >= xb) return stats;
  const bool fast = kernel == BandKernel::fastest;
  const ItemRowSampler sampler(p, static_cast<std::uint32_t>(xa), static_cast<std::uint32_t>(xb),
                               fast);
  // Without extra planes a row's plane values go straight into the strip row.
  const bool row_assembly = fast && !p.has_extra;
  RowSamples row;
  row.reset(p);
  // Indexed by item column, not from the start of the span, so that column x has the same position
  // in converted as in the row samples.
  std::vector<std::uint8_t> converted(std::size_t{p.out_w} * ctx.n);
  std::vector<std::uint8_t> values(p.planes.size());
  const std::size_t ncol = p.rgb_input ? 3 : 4;
  for (std::uint32_t r = r0; r < r1; ++r) {
    const std::int64_t sy = ctx.y0 + r;
    // Must come before strip_row_view: sy - s0 is cast to unsigned, and a row above the strip
    // would become a huge index.
    if (sy < s0 || sy >= s1) continue;
    std::uint32_t first = 0, last = 0;
    sampler.sample(r, row, first, last);
    if (first >= last) continue;
    const std::uint64_t t0 = prof ? steady_ns() : 0;
    // Converts only the span the sampler filled. Both pointers skip first pixels, with ncol bytes
    // each on the input side and n on the output side.
    const bool converted_ran = convert_item_span(
        c, conv_set, p.rgb_input, ctx.rgb_icc, ctx.cmyk_icc, &row.colour[first * ncol],
        &converted[std::size_t{first} * ctx.n], last - first);
    const bool icc_ran = ctx.rgb_icc || ctx.cmyk_icc;
    if (prof && converted_ran) stats.color_convert_ns += steady_ns() - t0;
    StripRowView view = strip_row_view(strip, static_cast<std::uint32_t>(sy - s0));
    if (!view.valid) continue;
    // Written here for both ways below, as neither of them touches this row. Uncovered columns
    // keep what an earlier item left.
    if (view.item_white_uniform) {
      for (std::uint32_t x = first; x < last; ++x)
        if (row.covered[x]) view.item_white_uniform[static_cast<std::size_t>(ctx.x0 + x)] = ctx.white_uniform;
    }
    if (row_assembly) {
      const std::uint64_t written =
          assemble_row(p, row, converted.data(), ctx.n, first, last, view.planes.data(),
                       view.planes.size(), view.marker, ctx.x0);
      if (prof) stats.pixels_written += written;
      continue;
    }
    for (std::uint32_t x = first; x < last; ++x) {
      if (!row.covered[x]) continue;
      const std::uint8_t* cmyk = &converted[std::size_t{x} * ctx.n];
      // After an ICC run the same pixel is passed a second time together with n and extra_map,
      // which makes its channels beyond the fourth available; without one the pointer is null.
      assemble_pixel(
          p, cmyk, icc_ran ? cmyk : nullptr, ctx.n, ctx.extra_map, row.coverage[x], row.white[x],
          p.has_extra ? &row.extra[std::size_t{x} * p.planes.size()] : nullptr, values.data());
      const auto col = static_cast<std::size_t>(ctx.x0 + x);
      for (std::size_t i = 0; i < values.size() && i < view.planes.size(); ++i)
        if (view.planes[i]) view.planes[i][col] = values[i];
      // A 0 is written as well, so an item laid over an earlier one replaces that item's mark.
      if (view.marker) view.marker[col] = p.white_from_spot ? 255 : 0;
      if (prof) ++stats.pixels_written;
    }
  }
  return stats;
}

// Composes items in list order, and where two overlap the later one overwrites the pixels it
// covers, so the order must be kept. Null entries are skipped, and end may lie beyond the list.
// The scratch is carried from item to item.
void compose_item_chunk(StripCompositor& c, const std::vector<const SheetItem*>& items,
                        std::size_t first, std::size_t end, ConverterSet* set,
                        SourceScratch& scratch, ComposedStrip& strip) {
  ScopedWorkerThreadPriority priority;
  for (std::size_t i = first; i < end && i < items.size(); ++i) {
    if (!items[i]) continue;
    const std::uint64_t t0 = c.profiling() ? steady_ns() : 0;
    compose_item_into_strip(c, *items[i], strip, set, scratch);
    if (c.profiling()) CompositorInternals::add_stat(c, CompositorStat::comp_blit_ms, steady_ns() - t0);
  }
}

std::uint32_t CompositorInternals::render_sheet_logo(StripCompositor& c, ComposedStrip& strip,
                                                     const SheetLabel& label, std::int64_t bx,
                                                     std::int64_t by, std::uint32_t bw,
                                                     std::uint32_t bh) {
  // Returns the width drawn, so 0 tells the caller that no room was used. A logo that is asked for
  // but cannot be loaded throws instead.
  if (!label.has_logo || label.logo_path.empty() || bw == 0 || bh == 0) return 0;
  std::shared_ptr<const LoadedImage> image;
  try {
    const SourceSignature sig = CompositorInternals::source_signature(c, label.logo_path, 0);
    image = CompositorInternals::loaded_image(c, ImageSourceRef{label.logo_path, 0}, sig);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Sheet annotation logo rendering failed: ") + e.what());
  }
  if (!image || image->width == 0 || image->height == 0 || image->channel_count == 0 ||
      image->pixels.empty())
    throw std::runtime_error("Sheet annotation logo rendering failed: empty logo image");
  float lh_in = label.logo_height_in;
  // NaN has to go before the std::max below: every comparison with NaN is false, so std::max(NaN,
  // 0.01f) would return NaN.
  if (std::isnan(lh_in)) lh_in = 0.01f;
  const std::uint32_t lh = compose_size(std::max(lh_in, 0.01f), c.config().src_dpi);
  const auto fit = fit_aspect_into_box(
      static_cast<float>(image->width), static_cast<float>(image->height), static_cast<float>(bw),
      static_cast<float>(std::max<std::uint32_t>(1, std::min(lh, bh))));
  const auto round_away = [](float v) { return static_cast<std::int64_t>(std::llround(v)); };
  // Clamped to at least one pixel so that a very flat or narrow logo does not vanish: a fitted
  // side of 0.2 rounds to 0 and is raised to 1.
  const std::uint32_t w = static_cast<std::uint32_t>(
      std::min<std::int64_t>(bw, std::max<std::int64_t>(1, round_away(fit.first))));
  const std::uint32_t h = static_cast<std::uint32_t>(
      std::min<std::int64_t>(bh, std::max<std::int64_t>(1, round_away(fit.second))));
  // Centres the logo vertically: with bh = 40 and h = 25, 7 rows stay free above and 8 below.
  const std::int64_t top = by + (std::int64_t{bh} - h) / 2;

  const IccSettings& icc = c.icc_settings();
  const bool rgb_logo = image->is_rgb && image->channel_count >= 3;
  const bool use_icc = image->is_rgb && icc.enabled && !icc.output_profile.empty();
  if (use_icc) {
    std::string error;
    if (!CompositorInternals::ensure_rgb_converter(c, nullptr, error))
      raise_icc_fail_closed("RGB->CMYK ICC conversion failed for sheet logo: " + error);
  }
  const int alpha_ch = find_channel_with_role(*image, channel_role::kAlpha);
  const int alpha = alpha_ch >= 0 ? image->channels[static_cast<std::size_t>(alpha_ch)].index : -1;
  int roles[4] = {-1, -1, -1, -1};
  // CMYK colours are used only when all four roles point to a channel inside the pixel; otherwise
  // the logo is drawn as grey from its first channel.
  bool all_roles = true;
  for (int r = 0; r < 4; ++r) {
    const int ci = find_channel_with_role(*image, static_cast<std::uint8_t>(r));
    roles[r] = ci >= 0 ? image->channels[static_cast<std::size_t>(ci)].index : -1;
    if (roles[r] < 0 || roles[r] >= image->channel_count) all_roles = false;
  }
  const std::size_t ch = image->channel_count;
  // Holds one converted pixel with all the converter's channels, of which stamp takes the first
  // four. Sized out here because the count locks converter_mutex_, which stamp also takes.
  std::vector<std::uint8_t> out(
      static_cast<std::size_t>(std::max(4u, rgb_output_channel_count(c, nullptr))));
  // One logo pixel from its colour (RGB, CMYK by roles, else the first channel as grey) and its
  // coverage g.
  const auto stamp = [&](std::uint32_t j, std::uint32_t i, const std::uint8_t* colour,
                         std::uint8_t g) {
    if (g == 0) return;
    std::uint8_t cmyk[4] = {0, 0, 0, 0};
    if (rgb_logo && use_icc) {
      std::lock_guard<std::mutex> lock(c.converter_mutex_);
      if (!c.shared_rgb_ || !c.shared_rgb_->transform(colour, out.data(), 1))
        raise_icc_fail_closed("RGB->CMYK ICC conversion failed for sheet logo");
      std::copy(out.begin(), out.begin() + 4, cmyk);
    } else if (rgb_logo) {
      rgb_to_cmyk_naive(colour, cmyk, 1);
    } else if (image->is_cmyk && all_roles) {
      std::copy(colour, colour + 4, cmyk);
    } else {
      // Grey goes to black ink alone, inverted: a sample of 255 gives no ink, and 0 gives 255.
      cmyk[3] = static_cast<std::uint8_t>(255 - (ch > 0 ? colour[0] : 255));
    }
    strip.stamp_max(bx + j, top + i, cmyk[0], cmyk[1], cmyk[2], cmyk[3], g);
  };
  if (w < image->width || h < image->height) {
    // A logo reduced into its box takes the mean of the samples each pixel covers, as every
    // picture does (the item sampling's rules: colour averaged by coverage).
    const ImageFacts facts = image_facts_of(*image);
    const CropRect whole{0, 0, image->width, image->height};
    const ItemSamplingPlan plan = make_item_plan(c, facts, whole_image_view(*image), whole,
                                                 rotation_geometry(0.0, whole.width, whole.height),
                                                 w, h);
    const std::size_t ncol = plan.rgb_input ? 3 : 4;
    const ItemRowSampler sampler(plan, 0, w);
    RowSamples row;
    row.reset(plan);
    std::uint8_t colour[4] = {0, 0, 0, 0};
    for (std::uint32_t i = 0; i < h; ++i) {
      std::uint32_t first = 0, last = 0;
      sampler.sample(i, row, first, last);
      for (std::uint32_t j = first; j < last; ++j) {
        if (!row.covered[j]) continue;
        const std::uint8_t* sampled = &row.colour[std::size_t{j} * ncol];
        std::copy(sampled, sampled + ncol, colour);  // RGB, or C, M, Y, K by their roles
        // Without a usable alpha channel, each covered pixel is stamped at full strength.
        stamp(j, i, colour, alpha >= 0 && alpha < static_cast<int>(ch) ? row.coverage[j] : 255);
      }
    }
    return w;
  }
  for (std::uint32_t i = 0; i < h; ++i) {
    // Nearest row for a logo drawn at its own size or larger: with 10 source rows and h = 25, row
    // 3 reads source row 1 and row 24 reads row 9. The product is formed in 64 bits so that it
    // cannot overflow.
    const std::uint64_t sy =
        std::min<std::uint64_t>(std::uint64_t{i} * image->height / h, image->height - 1);
    for (std::uint32_t j = 0; j < w; ++j) {
      const std::uint64_t sx =
          std::min<std::uint64_t>(std::uint64_t{j} * image->width / w, image->width - 1);
      const std::uint64_t off = (sy * image->width + sx) * ch;
      // Skips pixels beyond the end of a pixel buffer shorter than its dimensions promise.
      if (off + ch > image->pixels.size()) continue;
      const std::uint8_t* px = &image->pixels[off];
      std::uint8_t colour[4] = {0, 0, 0, 0};
      if (image->is_cmyk && all_roles && !rgb_logo) {
        // Stored channels can be in any order, so they are put into C, M, Y, K order before stamp
        // copies them.
        for (int r = 0; r < 4; ++r) colour[r] = px[roles[r]];
      } else {
        std::copy(px, px + std::min<std::size_t>(ch, rgb_logo ? 3 : 4), colour);
      }
      stamp(j, i, colour, (alpha >= 0 && alpha < static_cast<int>(ch)) ? px[alpha] : 255);
    }
  }
  return w;
}

}  // namespace ryn
