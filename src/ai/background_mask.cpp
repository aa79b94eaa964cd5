/*
 * Applies operator hints to background masks and cleans or reshapes them: specks, holes, largest
 * component, disc erosion, square dilation and a grey-fringe cleanup for AI mattes. Masks are
 * row-major with one byte per pixel, 0 for removed and 255 for kept. The component passes share
 * one scheme: scan for an unvisited pixel, flood its 4-connected component, then judge that
 * component as a whole. The disc and square passes use running counts, so they need not look at
 * each pixel under the shape. Where a probability map goes along with the mask, both are changed
 * together.
 */
#include "ai/background_mask.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "ai/background_border.h"
#include "core/logger.h"

namespace ryn {
namespace {

// The product is taken in 64 bits so that large dimensions cannot wrap around and match a small
// buffer.
bool mask_fits(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && mask.size() == std::uint64_t{width} * height;
}

// Hints are used only at exactly the image's size. A mask of another size is ignored, not scaled;
// resize_background_hint_mask is what brings it to size.
bool hints_apply(const BackgroundRemovalOptions& o, std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && o.hint_width == width && o.hint_height == height &&
         o.hint_mask.size() == std::uint64_t{width} * height;
}

// Collects the 4-connected component of `value` around `seed` and calls `on_pixel` for each pixel.
// `visited` must have the mask's size and is kept between calls, so a scan meets each component
// once. The seed itself is not checked, so the caller must pass an unvisited pixel that holds
// `value`. The explicit stack replaces recursion, which a large area could drive too deep.
template <class OnPixel>
void flood(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint64_t seed,
           std::uint8_t value, std::vector<std::uint8_t>& visited, std::vector<std::uint64_t>& pixels,
           OnPixel&& on_pixel) {
  std::vector<std::uint64_t> stack;
  visited[seed] = 1;
  stack.push_back(seed);
  const auto try_push = [&](std::uint64_t n) {
    if (!visited[n] && mask[n] == value) {
      // Flagged on push, not on pop, so a pixel reached from two sides enters the stack and
      // `pixels` once.
      visited[n] = 1;
      stack.push_back(n);
    }
  };
  while (!stack.empty()) {
    const std::uint64_t e = stack.back();
    stack.pop_back();
    pixels.push_back(e);
    const std::uint64_t x = e % width, y = e / width;
    on_pixel(x, y);
    // The column tests matter because e + 1 from the last column would be the first pixel of the
    // next row, joining opposite edges.
    if (x + 1 < width) try_push(e + 1);
    if (x > 0) try_push(e - 1);
    if (y + 1 < height) try_push(e + width);
    if (y > 0) try_push(e - width);
  }
}

// Like flood, but keeps at most `keep` pixels in `pixels` and returns the component's size: the
// speck and hole passes only need the pixels of small components.
std::uint64_t flood_capped(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                           std::uint64_t seed, std::uint8_t value, std::vector<std::uint8_t>& visited,
                           std::vector<std::uint64_t>& pixels, std::uint64_t keep, bool& touches_border) {
  std::vector<std::uint64_t> stack;
  visited[seed] = 1;
  stack.push_back(seed);
  std::uint64_t size = 0;
  while (!stack.empty()) {
    const std::uint64_t e = stack.back();
    stack.pop_back();
    // Counting goes on after the list is full: with keep = 3, a component of 5 stores 3 pixels and
    // returns 5. The flood still visits all 5, so the scan does not find the rest as a new
    // component.
    if (size++ < keep) pixels.push_back(e);
    const std::uint64_t x = e % width, y = e / width;
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) touches_border = true;
    const auto try_push = [&](std::uint64_t n) {
      if (!visited[n] && mask[n] == value) {
        visited[n] = 1;
        stack.push_back(n);
      }
    };
    if (x + 1 < width) try_push(e + 1);
    if (x > 0) try_push(e - 1);
    if (y + 1 < height) try_push(e + width);
    if (y > 0) try_push(e - width);
  }
  return size;
}

// Largest k with k * k <= value.
std::int32_t isqrt(std::int32_t value) {
  // The floating-point root is only a starting guess; the loops below move it to the exact
  // integer. For 24 it starts at 4 and stays, since 16 <= 24 < 25.
  auto k = static_cast<std::int32_t>(std::sqrt(static_cast<double>(value)));
  while (k > 0 && k * k > value) --k;
  while ((k + 1) * (k + 1) <= value) ++k;
  return k;
}

}  // namespace

// Appends to `pixels` without clearing it, so a caller that wants one component must empty the
// list first.
void flood_component(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::uint64_t seed, std::uint8_t value, std::vector<std::uint8_t>& visited,
                     std::vector<std::uint64_t>& pixels) {
  flood(mask, width, height, seed, value, visited, pixels, [](std::uint64_t, std::uint64_t) {});
}

// `touches_border` is only ever set to true here; the caller resets it before each component.
void flood_component_touching_border(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                     std::uint32_t height, std::uint64_t seed, std::uint8_t value,
                                     std::vector<std::uint8_t>& visited, std::vector<std::uint64_t>& pixels,
                                     bool& touches_border) {
  flood(mask, width, height, seed, value, visited, pixels, [&](std::uint64_t x, std::uint64_t y) {
    if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) touches_border = true;
  });
}

// Operator hints override whatever the mask holds. The probability, when given, is set to match,
// so that a later step working from it does not undo the hint. The returned count covers mask
// bytes only, not probabilities that changed alone.
std::uint64_t apply_hints_to_mask(std::vector<std::uint8_t>& mask, std::vector<float>* probability,
                                  const BackgroundRemovalOptions& options, std::uint32_t width,
                                  std::uint32_t height) {
  if (!hints_apply(options, width, height) || mask.size() != options.hint_mask.size()) return 0;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::uint8_t hint = options.hint_mask[i];
    const bool has_p = probability != nullptr && i < probability->size();
    if (hint == kBackgroundHintKeep) {
      if (mask[i] != 255) ++changed;
      mask[i] = 255;
      if (has_p) (*probability)[i] = 1.0f;
    } else if (hint == kBackgroundHintRemove) {
      if (mask[i] != 0) ++changed;
      mask[i] = 0;
      if (has_p) (*probability)[i] = 0.0f;
    }
  }
  return changed;
}

// The same override for a probability map that has no mask beside it; unmarked pixels keep their
// value.
std::uint64_t apply_hints_to_probability(std::vector<float>& probability, const BackgroundRemovalOptions& options,
                                         std::uint32_t width, std::uint32_t height) {
  if (!hints_apply(options, width, height) || probability.size() != options.hint_mask.size()) return 0;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < probability.size(); ++i) {
    const std::uint8_t hint = options.hint_mask[i];
    if (hint != kBackgroundHintKeep && hint != kBackgroundHintRemove) continue;
    const float want = hint == kBackgroundHintKeep ? 1.0f : 0.0f;
    if (!(probability[i] == want)) ++changed;  // a NaN counts
    probability[i] = want;
  }
  return changed;
}

// Clears components of at most `max_pixels` pixels. The mask must hold only 0 and 255: the scan
// starts at any non-zero byte, but the flood spreads through 255 alone.
void remove_mask_specks(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                        std::int32_t max_pixels) {
  if (max_pixels <= 0 || !mask_fits(mask, width, height)) return;
  std::vector<std::uint8_t> visited(mask.size(), 0);
  std::vector<std::uint64_t> pixels;
  for (std::uint64_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0 || visited[i]) continue;
    pixels.clear();
    bool touches = false;
    const std::uint64_t size = flood_capped(mask, width, height, i, 255, visited, pixels,
                                            static_cast<std::uint64_t>(max_pixels), touches);
    // At or below the limit the capped list holds the entire component, so clearing the listed
    // pixels clears all of it.
    if (size <= static_cast<std::uint64_t>(max_pixels)) {
      for (const std::uint64_t p : pixels) mask[p] = 0;
    }
  }
}

// The reverse of remove_mask_specks: small clear areas enclosed by the kept region become kept.
void fill_mask_holes(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::int32_t max_pixels) {
  if (max_pixels <= 0 || !mask_fits(mask, width, height)) return;
  std::vector<std::uint8_t> visited(mask.size(), 0);
  std::vector<std::uint64_t> pixels;
  for (std::uint64_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0 || visited[i]) continue;
    pixels.clear();
    bool touches = false;
    const std::uint64_t size = flood_capped(mask, width, height, i, 0, visited, pixels,
                                            static_cast<std::uint64_t>(max_pixels), touches);
    // A clear area that reaches the image border is open background, not a hole, and stays clear
    // however small it is.
    if (!touches && size <= static_cast<std::uint64_t>(max_pixels)) {
      for (const std::uint64_t p : pixels) mask[p] = 255;
    }
  }
}

void keep_largest_component(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height) {
  if (!mask_fits(mask, width, height)) return;
  std::vector<std::uint8_t> visited(mask.size(), 0);
  std::vector<std::uint64_t> pixels, best;
  for (std::uint64_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0 || visited[i]) continue;
    pixels.clear();
    flood_component(mask, width, height, i, 255, visited, pixels);
    // Swapping keeps the winner without a copy and leaves the old list's storage for the next
    // flood.
    if (pixels.size() > best.size()) best.swap(pixels);  // a later one of equal size does not win
  }
  // Everything is cleared first and only the winner written back. A mask with nothing set has an
  // empty winner and stays clear.
  std::fill(mask.begin(), mask.end(), 0);
  for (const std::uint64_t p : best) mask[p] = 255;
}

// Marks each set pixel whose disc of `radius` covers a clear pixel or leaves the image. `out` is
// reset before the mask is read, so it must not be the same vector as `mask`; with a radius of 0
// or less it comes back all zero.
void mark_disc_edge_pixels(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                           std::int32_t radius, std::vector<std::uint8_t>& out) {
  out.assign(mask.size(), 0);
  if (radius <= 0 || !mask_fits(mask, width, height)) return;
  const std::int64_t w = width, h = height, r = radius;
  // Half-width of the disc for each row offset; radius 2 gives 0, 1, 2, 1, 0.
  std::vector<std::int32_t> half(static_cast<std::size_t>(2 * r + 1));
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    half[static_cast<std::size_t>(dy + r)] = isqrt(static_cast<std::int32_t>(r * r - dy * dy));
  }
  // Prefix counts of clear pixels for the 2r + 1 rows around the current one, kept in a ring.
  const std::size_t slots = static_cast<std::size_t>(2 * r + 1);
  std::vector<std::vector<std::uint32_t>> prefix(slots, std::vector<std::uint32_t>(static_cast<std::size_t>(w) + 1));
  std::vector<std::int64_t> row_in_slot(slots, -1);
  const auto clear_prefix = [&](std::int64_t row) -> const std::vector<std::uint32_t>& {
    // Any 2r + 1 consecutive rows fall into different slots, so loading a row replaces only one
    // that the current window no longer needs.
    const std::size_t slot = static_cast<std::size_t>(row % static_cast<std::int64_t>(slots));
    std::vector<std::uint32_t>& p = prefix[slot];
    if (row_in_slot[slot] != row) {
      const std::uint8_t* m = mask.data() + static_cast<std::size_t>(row * w);
      // p[0] stays 0 for each reuse of the slot, so p[b] - p[a] is the number of clear pixels in
      // columns a to b - 1.
      for (std::int64_t x = 0; x < w; ++x) p[static_cast<std::size_t>(x + 1)] = p[static_cast<std::size_t>(x)] + (m[x] == 0);
      row_in_slot[slot] = row;
    }
    return p;
  };
  for (std::int64_t y = 0; y < h; ++y) {
    const std::uint8_t* m = mask.data() + static_cast<std::size_t>(y * w);
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y * w);
    // This test also keeps the loop over dy in bounds: it is reached only when rows y - r to y + r
    // all exist.
    const bool rows_outside = y - r < 0 || y + r >= h;
    for (std::int64_t x = 0; x < w; ++x) {
      if (m[x] == 0) continue;
      if (rows_outside || x - r < 0 || x + r >= w) {
        o[x] = 1;  // the disc's widest offsets leave the image (the row dy = 0 reaches x +- r)
        continue;
      }
      for (std::int64_t dy = -r; dy <= r; ++dy) {
        const std::int64_t hw = half[static_cast<std::size_t>(dy + r)];
        const auto& p = clear_prefix(y + dy);
        // Counts clear pixels in columns x - hw to x + hw with one subtraction, whatever the
        // disc's width.
        if (p[static_cast<std::size_t>(x + hw + 1)] - p[static_cast<std::size_t>(x - hw)] != 0) {
          o[x] = 1;
          break;
        }
      }
    }
  }
}

// Shrinks the kept area by a disc. Space outside the image counts as clear, so the area also draws
// back from the image border: a fully set 5 x 5 mask with radius 1 keeps its inner 3 x 3.
void erode_mask_disc(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                     std::int32_t radius) {
  if (radius <= 0 || !mask_fits(mask, width, height)) return;
  std::vector<std::uint8_t> edge;
  // The edge is found on the untouched mask before anything is cleared. Clearing during the search
  // would create new edges and eat further inwards.
  mark_disc_edge_pixels(mask, width, height, radius, edge);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != 0) mask[i] = edge[i] ? 0 : 255;
  }
}

// Grows the set area by `radius` pixels in all directions, diagonals included. The result holds 0
// and 1, not 0 and 255, while radius 0 returns the input's own values, so test it for non-zero. A
// mask of the wrong size gives an empty vector.
std::vector<std::uint8_t> dilate_mask_square(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t radius) {
  if (!mask_fits(mask, width, height)) return {};
  if (radius == 0) return mask;
  const std::size_t w = width, h = height, r = radius;
  std::vector<std::uint8_t> rows(mask.size()), out(mask.size());
  for (std::size_t y = 0; y < h; ++y) {  // horizontal pass with a sliding count
    const std::uint8_t* m = mask.data() + y * w;
    std::uint8_t* o = rows.data() + y * w;
    std::size_t count = 0;
    // Preloads columns 0 to r - 1; the loop adds column x + r before it writes x, so the count
    // then covers x - r to x + r, cut at the image edges.
    for (std::size_t x = 0; x < std::min(r, w); ++x) count += m[x] != 0;
    for (std::size_t x = 0; x < w; ++x) {
      if (x + r < w) count += m[x + r] != 0;
      // The comparison comes first because x - r - 1 is unsigned and would wrap near the left
      // edge.
      if (x >= r + 1) count -= m[x - r - 1] != 0;
      o[x] = count != 0;
    }
  }
  // A square is a horizontal run followed by a vertical one, so this pass works on `rows` instead
  // of the mask. One counter per column lets it go through memory row by row.
  std::vector<std::uint32_t> count(w, 0);  // vertical pass, one count per column
  for (std::size_t y = 0; y < std::min(r, h); ++y) {
    for (std::size_t x = 0; x < w; ++x) count[x] += rows[y * w + x];
  }
  for (std::size_t y = 0; y < h; ++y) {
    if (y + r < h) {
      for (std::size_t x = 0; x < w; ++x) count[x] += rows[(y + r) * w + x];
    }
    if (y >= r + 1) {
      for (std::size_t x = 0; x < w; ++x) count[x] -= rows[(y - r - 1) * w + x];
    }
    for (std::size_t x = 0; x < w; ++x) out[y * w + x] = count[x] != 0;
  }
  return out;
}

// True when at least 70% of the border samples are nearly grey, meaning their channels lie less
// than 15 apart. Fewer than 64 samples are too few to judge and give false. Of 64 samples, 45 are
// enough (0.703) and 44 are not (0.688).
bool is_neutral_border(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       const BackgroundRemovalOptions& options) {
  const std::vector<BorderSample> samples = collect_border_samples(rgba, width, height, options);
  if (samples.size() < 64) return false;
  std::size_t neutral = 0;
  for (const BorderSample& s : samples) {
    const auto [lo, hi] = std::minmax({s.rgb[0], s.rgb[1], s.rgb[2]});
    if (hi - lo < 15) ++neutral;
  }
  return static_cast<double>(neutral) / static_cast<double>(samples.size()) >= 0.7;
}

// Removes grey remains of the background that an AI matte kept, starting at the removed area and
// moving inwards. Returns the number of pixels removed, or 0 when sizes disagree, the border is
// not neutral or no border colour is found.
std::uint64_t clean_ai_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                             const BackgroundRemovalOptions& options, std::vector<std::uint8_t>& mask,
                             std::vector<float>& probability) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || mask.size() != n || probability.size() != n || rgba.size() != n * 4) return 0;
  if (!is_neutral_border(rgba, width, height, options)) return 0;
  const std::vector<BorderColorCluster> clusters = border_color_clusters(rgba, width, height, options, 12);
  if (clusters.empty()) return 0;
  // With auto tolerance a setting of 12 becomes 22; without it a setting of 2 becomes 8 and is
  // raised to 14.
  const float tol = std::clamp(options.tolerance + (options.auto_tolerance ? 10.0f : 6.0f), 14.0f, 34.0f);
  // Pixels at or above this probability are left alone. A soft-high setting of 0.6 gives 0.88.
  const float keep = std::clamp(options.ai_soft_high + 0.28f, 0.82f, 0.97f);

  // Candidates: set, below `keep`, grey-ish, mid-luminance and close to a border colour.
  std::vector<std::uint8_t> state(n, 0);  // 0 no, 1 candidate, 2 reached
  for (std::uint64_t i = 0; i < n; ++i) {
    // Written as a negated less-than so that a NaN probability also counts as no candidate.
    if (mask[i] == 0 || !(probability[i] < keep)) continue;
    const std::uint8_t* p = rgba.data() + i * 4;
    const auto [lo, hi] = std::minmax({p[0], p[1], p[2]});
    if (hi - lo > 28) continue;
    const int luma = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
    if (luma < 19 || luma > 231) continue;
    const LabColor lab = srgb_to_lab(p[0], p[1], p[2]);
    for (const BorderColorCluster& c : clusters) {
      if (lab_distance(lab, c.lab) <= tol) {
        state[i] = 1;
        break;
      }
    }
  }
  // Reached from the removed area through candidates, first in first out. Seeding with the
  // candidates next to a clear pixel reaches the same set as seeding with every clear pixel.
  std::deque<std::uint64_t> queue;
  const auto neighbours = [&](std::uint64_t e, auto&& visit) {
    const std::uint64_t x = e % width, y = e / width;
    if (x + 1 < width) visit(e + 1);
    if (x > 0) visit(e - 1);
    if (y + 1 < height) visit(e + width);
    if (y > 0) visit(e - width);
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    if (state[i] != 1) continue;
    bool next_to_clear = false;
    // The mask is not changed in this loop, so the starting set does not depend on scan order.
    // Candidates with no path to a clear pixel are never reached, which spares grey parts enclosed
    // by the subject.
    neighbours(i, [&](std::uint64_t m) { next_to_clear = next_to_clear || mask[m] == 0; });
    if (next_to_clear) {
      state[i] = 2;
      queue.push_back(i);
    }
  }
  std::uint64_t removed = 0;
  while (!queue.empty()) {
    const std::uint64_t e = queue.front();
    queue.pop_front();
    // Mask and probability are cleared together so that they keep telling the same story to
    // whatever reads them next.
    mask[e] = 0;
    probability[e] = 0.0f;
    ++removed;
    neighbours(e, [&](std::uint64_t m) {
      // Moving to state 2 before queuing lets each pixel in once, which keeps `removed` an exact
      // count.
      if (state[m] == 1) {
        state[m] = 2;
        queue.push_back(m);
      }
    });
  }
  if (removed != 0) {
    Logger::info("Background removal AI matte cleanup: removed=", removed, " tolerance=", tol,
                 " clusters=", clusters.size(), " max_keep_probability=", keep);
  }
  return removed;
}

}  // namespace ryn
