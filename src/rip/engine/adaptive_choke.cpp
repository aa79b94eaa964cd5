/*
 * Decides which pixels of a white mask survive when its edges are pulled in by a radius, and which
 * colour pixel lies nearest to the pixels around the colour. The radius becomes a list of offsets,
 * and eroding and dilating with it separates wide areas, their rims and parts too small to shrink.
 * Cores and thin parts are kept, while unprotected rims go. Colour then spreads along shortest
 * paths into free pixels, and close to the kept thin parts that spread is marked as kept colour.
 * Parallel tasks write only their own rows, so they need no locks.
 */
#include "rip/engine/adaptive_choke.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>
#include <tuple>

#include "rip/engine/rip_engine.h"
#include "rip/engine/row_loops.h"

namespace ryn {
namespace {

// lo and hi are both inclusive, so a run without a gap has count equal to hi - lo + 1.
struct Run {
  std::int32_t dy, lo, hi;
  std::uint32_t count;
};

// The offsets as one run per dy; false when a run has a gap.
bool split_runs(const std::vector<MaskOffset>& offsets, std::vector<Run>& runs) {
  std::map<std::int32_t, Run> by_dy;
  for (const auto& o : offsets) {
    auto [it, fresh] = by_dy.try_emplace(o.dy, Run{o.dy, o.dx, o.dx, 0});
    it->second.lo = std::min(it->second.lo, o.dx);
    it->second.hi = std::max(it->second.hi, o.dx);
    ++it->second.count;
  }
  runs.clear();
  bool contiguous = true;
  for (auto& [dy, r] : by_dy) {
    // Relies on distinct offsets: a repeated dx could hide a gap, as 0, 0, 2 also counts 3 over a
    // span of 3.
    if (r.count != static_cast<std::uint32_t>(r.hi - r.lo + 1)) contiguous = false;
    runs.push_back(r);
  }
  return contiguous;
}

// Per row prefix counts of set pixels: p[y * (w + 1) + x] = set pixels in [0, x).
std::vector<std::uint32_t> prefix_counts(const std::vector<std::uint8_t>& m, std::uint32_t w,
                                         std::uint32_t h) {
  // The extra slot per row turns each range into a plain difference: pixels 0 1 1 0 give 0 0 1 2
  // 2, and the range [1, 3) holds 2 - 0 = 2 set pixels.
  std::vector<std::uint32_t> p(std::size_t{w + 1} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t* row = p.data() + std::size_t{y} * (w + 1);
    const std::uint8_t* in = m.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) row[x + 1] = row[x] + (in[x] ? 1 : 0);
  }
  return p;
}

// Pixels outside the plane count as unset, so erosion also eats inwards from the plane's borders.
bool set_at(const std::vector<std::uint8_t>& m, std::uint32_t w, std::uint32_t h, std::int64_t x,
            std::int64_t y) {
  return x >= 0 && y >= 0 && x < w && y < h && m[static_cast<std::size_t>(y * w + x)] != 0;
}

// Without gaps in the offsets, each run costs one prefix-count difference per pixel, however long
// it is. Both modes look at x + dx and y + dy, so dilating with a list that is not symmetric would
// grow by its mirror image. An empty list erodes to all set and dilates to all clear.
std::vector<std::uint8_t> morph(const std::vector<std::uint8_t>& in, std::uint32_t w,
                                std::uint32_t h, const std::vector<MaskOffset>& offsets,
                                std::uint32_t threads, bool erode) {
  // Erosion starts full and each run can only clear pixels; dilation starts empty and each run can
  // only set them, so the order of the runs does not matter.
  std::vector<std::uint8_t> out(std::size_t{w} * h, erode ? 255 : 0);
  std::vector<Run> runs;
  if (split_runs(offsets, runs)) {
    const auto pre = prefix_counts(in, w, h);
    parallel_for_rows(h, threads, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* o = out.data() + std::size_t{y} * w;
        for (const Run& r : runs) {
          const std::int64_t sy = std::int64_t{y} + r.dy;
          if (sy < 0 || sy >= h) {
            if (erode) std::fill(o, o + w, 0);
            continue;
          }
          const std::uint32_t* p = pre.data() + static_cast<std::size_t>(sy) * (w + 1);
          for (std::uint32_t x = 0; x < w; ++x) {
            const std::int64_t a = std::int64_t{x} + r.lo, b = std::int64_t{x} + r.hi + 1;
            if (erode) {
              // At x = 5 a run of -1..1 reads the range [4, 7) and needs all 3 pixels set. The
              // border test comes first because a and b index the prefix row.
              if (a < 0 || b > w || p[b] - p[a] < r.count) o[x] = 0;
            } else {
              const std::int64_t ca = std::clamp<std::int64_t>(a, 0, w), cb = std::clamp<std::int64_t>(b, 0, w);
              if (cb > ca && p[cb] - p[ca] > 0) o[x] = 255;
            }
          }
        }
      }
    });
    return out;
  }
  // Offsets with gaps: test every offset per pixel.
  parallel_for_rows(h, threads, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        bool v = erode;
        for (const auto& off : offsets) {
          const bool s = set_at(in, w, h, std::int64_t{x} + off.dx, std::int64_t{y} + off.dy);
          if (erode && !s) { v = false; break; }
          if (!erode && s) { v = true; break; }
        }
        out[std::size_t{y} * w + x] = v ? 255 : 0;
      }
  });
  return out;
}

}  // namespace

// x1, y1 and row_end lie one past the last set pixel. A row without set pixels keeps first = width
// and end = 0, so a loop from first to end does nothing.
MaskBox mask_bounding_box(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                          std::uint32_t height, bool with_row_spans) {
  MaskBox b;
  b.x0 = width;
  b.y0 = height;
  if (with_row_spans) {
    b.row_first.assign(height, width);
    b.row_end.assign(height, 0);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mask.data() + std::size_t{y} * width;
    std::uint32_t a = 0;
    while (a < width && !row[a]) ++a;
    if (a == width) continue;
    std::uint32_t e = width;
    while (e > a && !row[e - 1]) --e;
    b.any = true;
    b.x0 = std::min(b.x0, a);
    b.x1 = std::max(b.x1, e);
    b.y0 = std::min(b.y0, y);
    b.y1 = y + 1;
    if (with_row_spans) b.row_first[y] = a, b.row_end[y] = e;
  }
  if (!b.any) b.x0 = b.y0 = 0;
  return b;
}

std::vector<std::uint8_t> erode_mask(const std::vector<std::uint8_t>& input, std::uint32_t width,
                                     std::uint32_t height, const std::vector<MaskOffset>& offsets,
                                     std::uint32_t threads) {
  return morph(input, width, height, offsets, threads, true);
}

std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& input, std::uint32_t width,
                                      std::uint32_t height, const std::vector<MaskOffset>& offsets,
                                      std::uint32_t threads) {
  return morph(input, width, height, offsets, threads, false);
}

// Counts the start pixel without testing it, so the caller must pass a set one. The walk stops
// once the cap is exceeded: with cap 3, a run of 3 returns 3 and a run of 10 returns 4. dx and dy
// must not both be 0, or the walk would stay on one pixel.
std::uint32_t mask_run_length(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                              std::uint32_t height, std::uint32_t x, std::uint32_t y, int dx, int dy,
                              std::uint32_t cap) {
  std::uint32_t total = 1;
  for (int dir : {-1, 1}) {
    std::int64_t cx = x, cy = y;
    for (;;) {
      cx += dir * dx;
      cy += dir * dy;
      if (!set_at(mask, width, height, cx, cy)) break;
      if (++total > cap) return cap + 1;
    }
  }
  return total;
}

// Lists the offsets within limit, nearest first. Distance is that of a path in eight directions:
// dx = 3, dy = 1 at 100 dpi is one diagonal and two straight steps, 0.0141 + 0.02 = 0.0341 inch.
// The colour spread in adaptive_analysis uses the same steps, so both measure distance alike.
std::vector<MaskOffset> adaptive_disc(float x_dpi, float y_dpi, double reach, double limit) {
  const auto bx = static_cast<std::int32_t>(std::ceil(x_dpi * reach)) + 1;
  const auto by = static_cast<std::int32_t>(std::ceil(y_dpi * reach)) + 1;
  const double diag = std::sqrt(1.0 / (double(x_dpi) * x_dpi) + 1.0 / (double(y_dpi) * y_dpi));
  std::vector<MaskOffset> all;
  for (std::int32_t dy = -by; dy <= by; ++dy)
    for (std::int32_t dx = -bx; dx <= bx; ++dx) {
      const std::int32_t ax = std::abs(dx), ay = std::abs(dy), u = std::min(ax, ay);
      const double d = u * diag + (ax - u) / double(x_dpi) + (ay - u) / double(y_dpi);
      if (d <= reach) all.push_back({dx, dy, d});
    }
  std::sort(all.begin(), all.end(), [](const MaskOffset& a, const MaskOffset& b) {
    return a.distance < b.distance;
  });
  // Distances within 1e-7 of the group's first count as equal: order such groups by dy, then dx.
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].distance - all[i].distance <= 1e-7) ++j;
    std::sort(all.begin() + static_cast<std::ptrdiff_t>(i), all.begin() + static_cast<std::ptrdiff_t>(j),
              [](const MaskOffset& a, const MaskOffset& b) { return std::tie(a.dy, a.dx) < std::tie(b.dy, b.dx); });
    i = j;
  }
  std::vector<MaskOffset> disc;
  for (const auto& o : all) {
    if (o.distance > limit) break;
    disc.push_back(o);
  }
  return disc;
}

// Fills white_keep and its row spans first, then nearest_source and colour_keep. Those last two
// are written by index and not resized here, so they must already cover the plane. Pixel indices
// are held in 32 bits, so width times height must fit. With no colour, colour everywhere or no
// seeds, the function returns before touching either of them.
void RipEngine::adaptive_analysis(ChokeContext& c, std::uint64_t colour_count, std::uint32_t threads) const {
  const std::uint32_t W = c.width, H = c.height;
  const std::size_t N = std::size_t{W} * H;
  const auto xd = static_cast<float>(cfg_.x_dpi), yd = static_cast<float>(cfg_.y_dpi);
  static constexpr int kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  float step_len[8];
  float longest = 0.0f;
  for (int k = 0; k < 8; ++k) {
    const float a = std::abs(kSteps[k][0]) / xd, b = std::abs(kSteps[k][1]) / yd;
    step_len[k] = std::sqrt(a * a + b * b);
    longest = std::max(longest, step_len[k]);
  }
  // One step more than the radius, so pixels just beyond it get a source too; colour_keep is held
  // to the radius itself further down.
  const double reach = double(c.radius_in) + longest + 1e-6;
  const auto disc = adaptive_disc(xd, yd, reach, double(c.radius_in) + 1e-6);
  // Half the side of the square: widths 2 and 3 give s = 1 and a 3 x 3 square, width 4 gives 5 x
  // 5, and 0 or 1 skips the opening.
  const std::int32_t s = c.min_width_dots >= 2 ? static_cast<std::int32_t>(c.min_width_dots / 2) : 0;
  std::vector<MaskOffset> square;
  for (std::int32_t dy = -s; dy <= s; ++dy)
    for (std::int32_t dx = -s; dx <= s; ++dx) square.push_back({dx, dy, 0.0});

  const MaskBox box = mask_bounding_box(c.white_present, W, H, true);
  // E holds the pixels whose whole disc is white, O drops the parts of E too narrow for the
  // square, and R grows O back by the disc. White in R but not in E is thus the rim of a wide
  // area, and white outside R belongs to parts with no wide core nearby.
  const auto E = erode_mask(c.white_present, W, H, disc, threads);
  const auto O = s > 0 ? dilate_mask(erode_mask(E, W, H, square, threads), W, H, square, threads) : E;
  const auto R = dilate_mask(O, W, H, disc, threads);

  // Longest run that still counts as thin, scaled from dots at 300 dpi and rounded up: 3 dots at
  // 720 dpi give ceil(7.2) = 8.
  const auto mx = static_cast<std::uint32_t>(std::max(
      1.0, std::ceil(std::max(1u, c.min_width_dots) * std::max(1.0, double(cfg_.x_dpi)) / 300.0)));
  const auto my = static_cast<std::uint32_t>(std::max(
      1.0, std::ceil(std::max(1u, c.min_width_dots) * std::max(1.0, double(cfg_.y_dpi)) / 300.0)));

  c.white_keep.assign(N, 0);
  // light_protected takes part only when it covers the whole plane; with another size, such as
  // empty, it is ignored.
  const bool has_lp = c.light_protected.size() == N;
  std::vector<std::uint8_t> listed(N, 0);
  bool any_listed = false;
  if (box.any) {
    // One flag per chunk lets the tasks report a thin pixel without writing to a shared variable.
    std::vector<std::uint8_t> chunk_listed(std::min(threads, box.y1 - box.y0) + 1, 0);
    parallel_for_rows(box.y1 - box.y0, threads, [&](std::uint32_t r0, std::uint32_t r1, std::uint32_t chunk) {
      for (std::uint32_t y = box.y0 + r0; y < box.y0 + r1; ++y)
        for (std::uint32_t x = box.row_first[y]; x < box.row_end[y]; ++x) {
          const std::size_t i = std::size_t{y} * W + x;
          if (!c.white_present[i]) continue;
          const bool prot = c.protected_pixels[i] != 0;
          bool keep = prot || (has_lp && c.light_protected[i]) || (E[i] && R[i]);
          if (!keep && !R[i]) {
            // Thin in one direction is enough: a long horizontal hairline far exceeds mx along its
            // length but stays within my across it.
            const bool thin = mask_run_length(c.white_present, W, H, x, y, 1, 0, mx) <= mx ||
                              mask_run_length(c.white_present, W, H, x, y, 0, 1, my) <= my;
            if (thin) {
              keep = true;
              listed[i] = 255;
              chunk_listed[chunk] = 1;
            }
          }
          if (keep) c.white_keep[i] = 255;
        }
    });
    for (auto v : chunk_listed) any_listed = any_listed || v;
  }
  // Done before the early returns below, so the spans match white_keep with or without colour.
  plane_row_spans(c.white_keep, W, H, c.white_keep_first, c.white_keep_end, threads);

  if (colour_count == 0 || colour_count == N) return;
  std::vector<std::uint8_t> T;
  // T stays empty when no thin pixel was listed; the spread then still fills nearest_source but
  // marks no colour.
  if (any_listed) T = dilate_mask(listed, W, H, disc, threads);

  auto blocked = [&](std::size_t i) { return c.colour_present[i] || c.protected_pixels[i]; };
  // Seeds: colour pixels (not protected) with a neighbour the spread may enter.
  std::vector<std::uint8_t> seed(N);
  std::vector<std::uint64_t> seeds(std::min(threads, H) + 1, 0);
  parallel_for_rows(H, threads, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t chunk) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::size_t i = std::size_t{y} * W + x;
        seed[i] = 0;
        if (!c.colour_present[i] || c.protected_pixels[i]) continue;
        for (const auto& st : kSteps) {
          const std::int64_t nx = std::int64_t{x} + st[0], ny = std::int64_t{y} + st[1];
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          if (!blocked(static_cast<std::size_t>(ny * W + nx))) {
            seed[i] = 1;
            ++seeds[chunk];
            break;
          }
        }
      }
  });
  std::uint64_t seed_count = 0;
  for (auto v : seeds) seed_count += v;
  if (seed_count == 0) return;

  // Shortest paths from the seeds through the pixels without colour; ties go to the smaller
  // source. A pixel's result depends only on the seeds and paths within twice the reach of it
  // (a seed that takes a pixel of another seed's path first is itself within reach of both), and
  // a path of length L spans at most L x y_dpi rows; so the rows are spread in bands, each over
  // a window of its rows plus that many rows on each side, entries in the same (distance,
  // source, pixel) order as over the whole plane: every band gives the rows of the one pass.
  const auto margin = static_cast<std::uint32_t>(std::ceil(2.0 * (reach + longest) * yd)) + 2;
  const double limit = double(c.radius_in) + 1e-6;
  constexpr std::uint32_t kSpreadRows = 256;
  const std::uint32_t parts = (H + kSpreadRows - 1) / kSpreadRows;
  parallel_for_rows(parts, std::min(threads, parts), [&](std::uint32_t b0, std::uint32_t b1) {
    using Entry = std::tuple<double, std::uint32_t, std::uint32_t>;  // distance, source, pixel
    std::vector<double> dist;
    std::vector<std::uint32_t> source;
    for (std::uint32_t b = b0; b < b1; ++b) {
      const std::uint32_t y0 = b * kSpreadRows, y1 = std::min(H, y0 + kSpreadRows);
      const std::uint32_t w0 = y0 > margin ? y0 - margin : 0, w1 = std::min(H, y1 + margin);
      const std::size_t base = std::size_t{w0} * W;  // pixel index of the window's first pixel
      const std::size_t n = std::size_t{w1 - w0} * W;
      dist.assign(n, std::numeric_limits<double>::infinity());
      source.assign(n, ChokeContext::kNoSource);
      std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
      for (std::size_t i = base; i < base + n; ++i)
        if (seed[i]) {
          // dist and source are indexed from the window's start, while seed and the queue use
          // whole-plane indices; mixing the two would read the wrong pixel.
          dist[i - base] = 0.0;
          source[i - base] = static_cast<std::uint32_t>(i);
          queue.emplace(0.0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
        }
      while (!queue.empty()) {
        const auto [d, src, p] = queue.top();
        queue.pop();
        // The queue cannot lower an entry's distance, so outdated entries stay in it and are
        // dropped here once a shorter path is recorded. Pixels beyond reach keep their source but
        // spread no further.
        if (dist[p - base] + 1e-7 < d || d > reach) continue;
        const std::uint32_t px = p % W, py = p / W;
        for (int k = 0; k < 8; ++k) {
          const std::int64_t nx = std::int64_t{px} + kSteps[k][0], ny = std::int64_t{py} + kSteps[k][1];
          if (nx < 0 || ny < w0 || nx >= W || ny >= w1) continue;
          const auto q = static_cast<std::uint32_t>(ny * W + nx);
          if (blocked(q)) continue;
          const double nd = d + step_len[k];
          double& dq = dist[q - base];
          std::uint32_t& sq = source[q - base];
          // A smaller source at equal distance also wins and is queued again, so that it can
          // replace the larger one in the neighbours too.
          if (dq > nd + 1e-7 || (std::abs(dq - nd) <= 1e-7 && src < sq)) {
            dq = nd;
            sq = src;
            queue.emplace(nd, src, q);
          }
        }
      }
      const std::size_t first = std::size_t{y0} * W, end = std::size_t{y1} * W;
      // Only the band's own rows are copied out. The margin rows are results of other bands, which
      // write them themselves.
      std::copy(source.begin() + static_cast<std::ptrdiff_t>(first - base),
                source.begin() + static_cast<std::ptrdiff_t>(end - base),
                c.nearest_source.begin() + static_cast<std::ptrdiff_t>(first));
      if (T.empty()) continue;
      // Marks are only added here, never cleared. limit is smaller than reach, so a pixel can have
      // a source and still stay unmarked.
      for (std::size_t i = first; i < end; ++i)
        if (!blocked(i) && T[i] && dist[i - base] <= limit && source[i - base] != ChokeContext::kNoSource)
          c.colour_keep[i] = 255;
    }
  });
}

}  // namespace ryn
