/*
 * Removes a background of roughly one colour by measuring every pixel's Lab distance to that
 * colour. Pixels within a tolerance are candidates, and a flood fill from the image edges decides
 * which of them are background. The resulting foreground mask is cleaned up and corrected by
 * hints, then turned into alpha, with the distances just above the tolerance supplying the soft
 * edge. Each stage reads the mask left by the one before, so their order affects the result.
 */
#include "ai/background_flat.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "ai/background_mask.h"
#include "core/logger.h"

namespace ryn {

// A caller that already holds a border detection passes it in to avoid a second one.
// requested_method is only recorded and used for the warning at the end; options.method is what
// selects the manual colour.
BackgroundRemovalResult remove_flat_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                               std::uint32_t height, const BackgroundRemovalOptions& options,
                                               std::int32_t requested_method,
                                               const std::optional<BorderBackgroundDetection>& detection) {
  BackgroundRemovalResult r;
  r.method = requested_method;
  r.edge_choke = options.edge_choke;
  r.min_edge_alpha = options.min_edge_alpha;
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || rgba.size() != n * 4) {
    r.error = kRgbaSizeMismatch;
    return r;
  }
  r.rgba = rgba;

  BorderBackgroundDetection model;
  if (options.method == BackgroundRemovalMethod::ManualColor && options.has_manual_color) {
    model.rgb = options.manual_color_rgb;
    model.lab = srgb_to_lab(model.rgb[0], model.rgb[1], model.rgb[2]);
    // Full confidence also keeps a manual colour clear of the complex-border warning.
    model.confidence = 1.0f;
    model.dominant_fraction = 1.0f;
    model.spread = 0.0f;
    model.tolerance = std::clamp(options.tolerance, 1.0f, 120.0f);
    model.verdict = "manual background color";
  } else if (detection) {
    model = *detection;
  } else {
    model = detect_border_background(rgba, width, height, options);
  }
  r.background_rgb = model.rgb;
  r.confidence = model.confidence;
  r.border_verdict = model.verdict;

  std::vector<float> distance(n);
  // The start value has its top byte set, which no packed 24-bit colour has, so the first pixel is
  // always converted.
  std::uint32_t last_rgb = 0xFFFFFFFFu;  // flat areas repeat one colour: convert it once
  float last_distance = 0.0f;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    if (rgb != last_rgb) {
      last_rgb = rgb;
      last_distance = lab_distance(srgb_to_lab(p[0], p[1], p[2]), model.lab);
    }
    distance[i] = last_distance;
  }

  float t = 0.0f;
  if (options.auto_tolerance) {
    std::vector<float> border = collect_border_distances(distance, rgba, width, height, options);
    // Measured against the chosen colour, a manual one included: a 95th percentile of 5 gives a
    // tolerance of 8. The model's own value stands in when the border is fully transparent.
    t = border.empty() ? model.tolerance : std::clamp(percentile_of(std::move(border), 95.0f) + 3.0f, 6.0f, 80.0f);
  } else {
    t = std::clamp(options.tolerance, 1.0f, 120.0f);
  }
  r.tolerance = t;
  // The soft band above the tolerance is half of it but at least 4 wide, and ends at 140: t = 8
  // gives 8..12, t = 20 gives 20..30, t = 100 gives 100..140.
  float upper = t + std::max(0.5f * t, 4.0f);
  if (upper > 140.0f) upper = 140.0f;
  if (upper < t + 1.0f) upper = t + 1.0f;
  const float band = std::max(upper - t, 1.0f);

  std::vector<std::uint8_t> candidate(n);
  std::vector<float> soft(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Fully transparent pixels are candidates whatever colour they store. The soft value rises
    // from 0 at the tolerance to 1 at the top of the band: with 8..12, a distance of 10 gives 0.5.
    candidate[i] = (rgba[i * 4 + 3] == 0 || distance[i] <= t) ? 255 : 0;
    soft[i] = std::clamp((distance[i] - t) / band, 0.0f, 1.0f);
  }
  distance = {};

  // The candidates connected to the image border, breadth first.
  std::vector<std::uint8_t> background(n, 0);
  {
    std::deque<std::uint64_t> queue;
    const auto seed = [&](std::uint64_t i) {
      // A pixel is marked as it enters the queue, so it enters only once; corners that are seeded
      // twice do no harm.
      if (candidate[i] != 0 && background[i] == 0) {
        background[i] = 255;
        queue.push_back(i);
      }
    };
    for (std::uint32_t x = 0; x < width; ++x) {
      seed(x);
      seed(std::uint64_t{height - 1} * width + x);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      seed(std::uint64_t{y} * width);
      seed(std::uint64_t{y} * width + width - 1);
    }
    while (!queue.empty()) {
      const std::uint64_t e = queue.front();
      queue.pop_front();
      const std::uint64_t x = e % width, y = e / width;
      // Only the four direct neighbours are followed, so the fill cannot slip through a diagonal
      // gap in an outline.
      if (y > 0) seed(e - width);
      if (y + 1 < height) seed(e + width);
      if (x > 0) seed(e - 1);
      if (x + 1 < width) seed(e + 1);
    }
  }
  // Adds candidates the fill could not reach, such as the inside of a closed ring, which would
  // otherwise stay foreground.
  if (options.remove_holes) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (candidate[i] != 0) background[i] = 255;
    }
  }

  std::vector<std::uint8_t> foreground(n);
  for (std::uint64_t i = 0; i < n; ++i) foreground[i] = background[i] == 0 ? 255 : 0;
  // Hints go in before the clean-up so that it works on the corrected mask, and again after it
  // because those steps can change hinted pixels.
  apply_hints_to_mask(foreground, &soft, options, width, height);
  if (options.remove_specks) remove_mask_specks(foreground, width, height, options.max_speck_pixels);
  if (options.fill_holes) fill_mask_holes(foreground, width, height, options.max_hole_pixels);
  if (options.keep_largest) keep_largest_component(foreground, width, height);
  if (options.edge_choke > 0) erode_mask_disc(foreground, width, height, options.edge_choke);
  const std::uint64_t hinted = apply_hints_to_mask(foreground, &soft, options, width, height);
  if (hinted != 0) Logger::info("Background removal hint mask applied: method=classical pixels=", hinted);
  // Rebuilt from the final foreground; the flood-fill result no longer matches after the clean-up.
  for (std::uint64_t i = 0; i < n; ++i) background[i] = foreground[i] == 0 ? 255 : 0;

  // Alpha: removed pixels transparent black; hard mode opaque; soft-edge mode feathers a band of
  // edge_feather_radius pixels along the cut and never goes below min_edge_alpha.
  const bool hard = options.alpha_mode == kBackgroundAlphaHardBinary;
  std::vector<std::uint8_t> edge;
  if (!hard) mark_disc_edge_pixels(foreground, width, height, options.edge_feather_radius, edge);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint8_t* p = r.rgba.data() + i * 4;
    if (foreground[i] == 0) {
      p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    if (hard) {
      p[3] = 255;
      continue;
    }
    int g = 255;
    if (!edge.empty() && edge[i]) g = soft_edge_alpha(soft[i], options.min_edge_alpha);
    const int a = p[3];
    // Partial source alpha caps the new value, but not below min_edge_alpha: with a minimum of 20,
    // source alpha 100 stays at most 100 and source alpha 10 allows 20. Source alpha 0 sets no
    // cap.
    if (a > 0 && a < 255) g = std::min(g, std::max(a, options.min_edge_alpha));
    p[3] = static_cast<std::uint8_t>(g);
  }
  finalize_background_alpha(r, width, height, options, &soft);

  // Counted after finalize_background_alpha, like the alpha plane below, so both describe the
  // pixels that are returned.
  r.alpha_stats = count_alpha_classes(r.rgba, width, height, options.alpha_mode, options.min_edge_alpha);
  std::vector<std::uint8_t> alpha(n);
  for (std::uint64_t i = 0; i < n; ++i) alpha[i] = r.rgba[i * 4 + 3];
  // Plane 0 holds the raw colour matches from before the fill, plane 1 the final alpha; readers
  // depend on this order.
  r.planes.push_back(std::move(candidate));
  r.planes.push_back(std::move(alpha));
  r.foreground_mask = std::move(foreground);
  r.background_mask = std::move(background);
  r.probability = std::move(soft);
  r.provider = kClassicalProviderId;
  r.success = true;
  // Low confidence adds a warning but does not undo the success.
  if (r.confidence < 0.35f && requested_method == 0) r.warnings.push_back(kAutoComplexBorderWarning);
  return r;
}

}  // namespace ryn
