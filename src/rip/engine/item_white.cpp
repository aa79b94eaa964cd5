/*
 * Limits an item raster's white ink by colour density and spreads its colours outward into
 * neighbouring pixels. generate_item_white_channel snapshots the white plane, gathers colour
 * coverage and density, rewrites the white, and only then calls apply_white_choke, which runs one
 * of two spread searches. That order matters because the white amounts come from the colours
 * before they spread. Pixels under the protected mask keep their white and colour values.
 */
#include "rip/engine/item_white.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <queue>
#include <tuple>

namespace ryn {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Roles 0 to 19 except 4 are colours. A channel without a role entry counts only among the first
// four.
bool is_colour_role(const ItemRaster& r, std::size_t i) {
  if (i < r.channel_roles.size()) {
    const std::int32_t role = r.channel_roles[i];
    return role >= 0 && role <= 19 && role != 4;
  }
  return i < 4;
}

std::vector<std::size_t> colour_channels(const ItemRaster& r, std::size_t len) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < r.planes.size(); ++i)
    if (is_colour_role(r, i) && r.planes[i].size() >= len) out.push_back(i);
  return out;
}

// The first role 4 wins. Plane 4 stands in only when no roles are given, and -1 means no white.
int white_channel(const ItemRaster& r) {
  for (std::size_t i = 0; i < r.channel_roles.size() && i < r.planes.size(); ++i)
    if (r.channel_roles[i] == 4) return static_cast<int>(i);
  if (r.channel_roles.empty() && r.planes.size() >= 5) return 4;
  return -1;
}

bool is_protected(const ItemRaster& r, std::size_t i) {
  return i < r.protected_mask.size() && r.protected_mask[i] != 0;
}

// Infinity and NaN both become 0, so an infinite value does not clamp to 100.
float percent(float x) { return std::isfinite(x) ? std::clamp(x, 0.0f, 100.0f) : 0.0f; }

// Copies every colour channel's value from the source pixel into each filled pixel.
void fill_from_sources(ItemRaster& r, const std::vector<std::size_t>& colours,
                       const std::vector<std::vector<std::uint8_t>>& copy,
                       const std::vector<std::size_t>& filled, const std::vector<std::uint32_t>& src,
                       std::vector<std::uint8_t>& m) {
  for (std::size_t i : filled) {
    for (std::size_t k = 0; k < colours.size(); ++k) r.planes[colours[k]][i] = copy[k][src[i]];
    m[i] = 255;
  }
}

// Chessboard-distance spread, breadth first, ties to the smaller source index.
void baseline_spread(ItemRaster& r, const std::vector<std::size_t>& colours, float scaled,
                     std::vector<std::uint8_t>& m) {
  // Rounds up to whole pixels, at least 1: 0.4 gives 1 and 2.1 gives 3. The 1e-4 keeps float noise
  // such as 3.00001 from becoming 4.
  const auto radius = static_cast<std::uint32_t>(std::max(1.0, std::ceil(double(scaled) - 1e-4)));
  const std::uint32_t W = r.width, H = r.height;
  const std::size_t len = std::size_t{W} * H;
  std::vector<std::vector<std::uint8_t>> copy;
  for (std::size_t c : colours) copy.push_back(r.planes[c]);
  std::vector<std::uint32_t> dist(len, kNone), src(len, kNone);
  std::deque<std::uint32_t> queue;
  for (std::size_t i = 0; i < len; ++i)
    if (m[i]) dist[i] = 0, src[i] = static_cast<std::uint32_t>(i), queue.push_back(static_cast<std::uint32_t>(i));
  while (!queue.empty()) {
    const std::uint32_t p = queue.front();
    queue.pop_front();
    const std::uint32_t k = dist[p];
    if (k >= radius) continue;
    const std::int64_t px = p % W, py = p / W;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const std::int64_t nx = px + dx, ny = py + dy;
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
        const auto q = static_cast<std::uint32_t>(ny * W + nx);
        // Protected pixels are not entered, so the spread has to go round them.
        if (is_protected(r, q)) continue;
        if (dist[q] == kNone || dist[q] > k + 1) {
          dist[q] = k + 1;
          src[q] = src[p];
          queue.push_back(q);
        } else if (dist[q] == k + 1 && src[p] < src[q]) {
          // Pixels leave the queue in distance order, so q is still waiting here and passes on the
          // smaller source without being queued again.
          src[q] = src[p];
        }
      }
  }
  std::vector<std::size_t> filled;
  for (std::size_t i = 0; i < len; ++i)
    if (!m[i] && !is_protected(r, i) && src[i] != kNone && dist[i] <= radius) filled.push_back(i);
  fill_from_sources(r, colours, copy, filled, src, m);
}

// Euclidean spread to the nearest source pixel by a priority search.
void legacy_spread(ItemRaster& r, const std::vector<std::size_t>& colours, float d,
                   std::vector<std::uint8_t>& m) {
  // 0.75 exceeds half a pixel's diagonal, about 0.707, so this centre-to-centre bound does not cut
  // off offsets the edge test below would accept. For d = 2 it is ceil(2.75 * 2.75) = 8, in
  // squared pixels.
  const float reach = d + 0.75f;
  const double sq = std::ceil(double(reach) * double(reach));
  const auto bound = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::max(0.0, sq)));
  const std::uint32_t W = r.width, H = r.height;
  const std::size_t len = std::size_t{W} * H;
  std::vector<std::vector<std::uint8_t>> copy;
  for (std::size_t c : colours) copy.push_back(r.planes[c]);
  std::vector<std::uint32_t> dist(len, kNone), src(len, kNone);
  using Entry = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // distance, source, pixel
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (std::size_t i = 0; i < len; ++i)
    if (m[i]) {
      dist[i] = 0;
      src[i] = static_cast<std::uint32_t>(i);
      queue.emplace(0, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    }
  static constexpr int kSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  while (!queue.empty()) {
    const auto [dd, s, p] = queue.top();
    queue.pop();
    // An entry is stale once its pixel has been given a nearer or lower-numbered source; only the
    // current one is expanded.
    if (dist[p] != dd || src[p] != s) continue;
    if (dd > bound) break;
    const std::int64_t px = p % W, py = p / W, sx = s % W, sy = s / W;
    for (const auto& st : kSteps) {
      const std::int64_t nx = px + st[0], ny = py + st[1];
      if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
      const auto q = static_cast<std::uint32_t>(ny * W + nx);
      if (is_protected(r, q)) continue;
      // Measured straight from the source pixel instead of adding up steps, which keeps the
      // distance Euclidean after many moves.
      const std::uint64_t D = std::uint64_t((nx - sx) * (nx - sx)) + std::uint64_t((ny - sy) * (ny - sy));
      if (D > bound) continue;
      if (dist[q] == kNone || D < dist[q] || (D == dist[q] && s < src[q])) {
        dist[q] = static_cast<std::uint32_t>(D);
        src[q] = s;
        queue.emplace(dist[q], s, q);
      }
    }
  }
  std::vector<std::size_t> filled;
  for (std::size_t i = 0; i < len; ++i) {
    if (m[i] || is_protected(r, i) || src[i] == kNone) continue;
    // Taking half a pixel off each axis measures to the source pixel's edge. With d = 2, offset
    // (2, 1) gives about 1.58 and is filled, while (2, 2) gives about 2.12 and is not.
    const double ax = std::max(0.0, std::abs(double(i % W) - double(src[i] % W)) - 0.5);
    const double ay = std::max(0.0, std::abs(double(i / W) - double(src[i] / W)) - 0.5);
    if (std::sqrt(ay * ay + ax * ax) <= double(d) + 1e-5) filled.push_back(i);
  }
  fill_from_sources(r, colours, copy, filled, src, m);
}

}  // namespace

// Changes colour planes, never the white one. Either output may be null, and both stay untouched
// on the early return. The production strategy skips that return and the spread, so its two masks
// come out equal.
void apply_white_choke(ItemRaster& r, unsigned dpi, float white_choke_amount_px_at_300dpi,
                       WhiteChokeStrategy strategy, std::vector<std::uint8_t>* coverage_before,
                       std::vector<std::uint8_t>* coverage_after) {
  const std::size_t len = std::size_t{r.width} * r.height;
  const auto colours = colour_channels(r, len);
  const bool spreads = strategy != WhiteChokeStrategy::production;
  if (spreads && (len == 0 || colours.empty())) return;
  std::vector<std::uint8_t> m(len, 0);
  for (std::size_t i = 0; i < len; ++i) {
    if (is_protected(r, i)) continue;
    for (std::size_t c : colours)
      if (r.planes[c][i] > 2) {
        m[i] = 255;
        break;
      }
  }
  if (coverage_before) *coverage_before = m;
  // The amount is given at 300 dpi, so 1.5 at 600 dpi becomes 3 pixels. A dpi of 0 spreads
  // nothing.
  const float scaled = static_cast<float>(dpi) / 300.0f * white_choke_amount_px_at_300dpi;
  if (spreads && scaled > 0.0f) {
    if (strategy == WhiteChokeStrategy::legacy_same_grid_distance_mask) legacy_spread(r, colours, scaled, m);
    else baseline_spread(r, colours, scaled, m);
  }
  if (coverage_after) *coverage_after = m;
}

bool white_plane_is_uniform(const std::uint8_t* white, std::size_t len) {
  return std::all_of(white, white + len, [](std::uint8_t v) { return v == 255; });
}

// Does nothing without a white plane of full raster size. Outside the Auto and Alpha modes the
// planes stay as they are and the work only fills diagnostics.
void generate_item_white_channel(ItemRaster& r, int source_dpi, const ItemWhiteSettings& s,
                                 ItemWhiteDiagnostics* diagnostics) {
  const int wc = white_channel(r);
  const std::size_t len = std::size_t{r.width} * r.height;
  if (wc < 0 || len == 0 || r.planes[static_cast<std::size_t>(wc)].size() < len) return;
  const bool uses_alpha = s.white_generation_mode == WhiteGenerationMode::Auto ||
                          s.white_generation_mode == WhiteGenerationMode::Alpha;
  const bool source_choke = uses_alpha && s.source_choke_enabled &&
                            s.white_choke_amount_px_at_300dpi > 0.0f &&
                            s.source_choke_strategy != WhiteChokeStrategy::production;
  const bool ink_limit = uses_alpha && s.white_ink_limit;
  if (!source_choke && !ink_limit && diagnostics == nullptr) return;

  auto& white = r.planes[static_cast<std::size_t>(wc)];
  const std::vector<std::uint8_t> w0(white.begin(), white.begin() + static_cast<std::ptrdiff_t>(len));
  r.white_before_generation = w0;

  const auto colours = colour_channels(r, len);
  std::vector<std::uint8_t> coverage(len, 0);
  std::vector<float> density(ink_limit ? len : 0, 0.0f);
  for (std::size_t c : colours) {
    const auto& plane = r.planes[c];
    for (std::size_t i = 0; i < len; ++i) {
      coverage[i] = std::max(coverage[i], plane[i]);
      if (ink_limit) density[i] += static_cast<float>(plane[i]) * 0.39215687f;
    }
  }
  // Whether each pixel's white plane is uniform: its own item's answer on a raster of several
  // items, else this raster's.
  const bool per_item = r.item_white_uniform.size() >= len;
  const bool nonuniform = !per_item && !white_plane_is_uniform(w0.data(), len);
  std::vector<std::uint8_t> needed(len, 0);
  for (std::size_t i = 0; i < len; ++i) {
    const bool item_nonuniform = per_item ? r.item_white_uniform[i] == 0 : nonuniform;
    // A white plane that is not all 255 carries a shape, so any nonzero white counts. In an
    // all-255 plane only colour coverage above 2 calls for white.
    needed[i] = ((item_nonuniform && w0[i] > 0) || coverage[i] > 2) ? 255 : 0;
  }

  if (ink_limit) {
    std::size_t role_colours = 0;
    for (std::size_t i = 0; i < r.planes.size(); ++i) role_colours += is_colour_role(r, i) ? 1 : 0;
    const float u = s.color_density_max > 0.0f
                        ? s.color_density_max
                        : 100.0f * static_cast<float>(std::max<std::size_t>(1, role_colours));
    // Kept below 100 so that the divisor 100 - start cannot reach zero.
    const float start = std::min(percent(s.white_ink_start), 99.999f);
    const float a = percent(s.white_max);
    const float b = std::min(percent(s.white_min), a);
    for (std::size_t i = 0; i < len; ++i) {
      if (is_protected(r, i)) {
        white[i] = w0[i];
        continue;
      }
      if (!needed[i]) {
        white[i] = 0;
        continue;
      }
      const float e = percent(density[i] * 100.0f / u);
      // White falls linearly from a at start to b at full density. With start 50, a 100, b 60, u
      // 400 and density 300, e is 75 and g is 80, so an original white of 255 becomes 204.
      const float g = e <= start ? a : a + (b - a) * std::min(1.0f, std::max(0.0f, (e - start) / (100.0f - start)));
      const float h = percent(static_cast<float>(w0[i]) / 255.0f * g);
      white[i] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, h * 255.0f / 100.0f + 0.5f)));
    }
  }
  std::vector<std::uint8_t> choked;
  // Runs after the ink limit because it overwrites colour values, while density and coverage must
  // describe them before the spread.
  if (source_choke) {
    apply_white_choke(r, static_cast<unsigned>(std::max(0, source_dpi)),
                      s.white_choke_amount_px_at_300dpi, s.source_choke_strategy, nullptr, &choked);
  }
  if (diagnostics) {
    diagnostics->coverage = coverage;
    // choked stays empty when no colour plane is usable. It holds only 0 or 255, whereas coverage
    // holds each pixel's highest colour level.
    diagnostics->choked_coverage = source_choke && choked.size() == len ? choked : coverage;
    diagnostics->white_needed = needed;
    diagnostics->protected_mask.assign(len, 0);
    if (r.protected_mask.size() >= len)
      std::copy(r.protected_mask.begin(), r.protected_mask.begin() + static_cast<std::ptrdiff_t>(len),
                diagnostics->protected_mask.begin());
  }
}

}  // namespace ryn
