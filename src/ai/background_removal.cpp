/*
 * Clears the background of an RGBA image, working either from a flat border colour or from a
 * model's per-pixel probabilities. remove_background sanitises the options and picks the path. The
 * model path has two stages: run_ai_background_removal obtains raw probabilities, then
 * apply_ai_probability_matte turns them into masks and alpha. Failures travel in the result's
 * error and success fields, and Auto uses them to fall back to the flat path.
 */
#include "ai/background_removal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "ai/background_border.h"
#include "ai/background_flat.h"
#include "ai/background_mask.h"
#include "ai/background_provider.h"
#include "core/logger.h"

namespace ryn {
namespace {

bool rgba_fits(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  // The product is widened before multiplying: 32768 x 32768 x 4 is 2^32, which in 32 bits would
  // wrap to 0 and match an empty buffer.
  return width != 0 && height != 0 && rgba.size() == std::uint64_t{width} * height * 4;
}

// A result of that method carrying the edge settings it was asked with; no pixels, not yet a success.
BackgroundRemovalResult result_for(std::int32_t method, const BackgroundRemovalOptions& o) {
  BackgroundRemovalResult r;
  r.method = method;
  r.min_edge_alpha = o.min_edge_alpha;
  r.edge_choke = o.edge_choke;
  return r;
}

}  // namespace

std::uint8_t soft_edge_alpha(float t, std::int32_t floor) {
  const float f = static_cast<float>(floor);
  // With floor 191, t = 0 gives 191, t = 0.5 gives 223 and t = 1 gives 255, so a pixel in the soft
  // band does not fall below the floor. The outer clamp protects the narrowing cast from a floor
  // outside 0..255.
  const long v = std::lroundf(f + (255.0f - f) * std::clamp(t, 0.0f, 1.0f));
  return static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
}

void finalize_background_alpha(BackgroundRemovalResult& result, std::uint32_t width, std::uint32_t height,
                               const BackgroundRemovalOptions& options, const std::vector<float>* probability) {
  if (!rgba_fits(result.rgba, width, height)) return;
  const bool hard = options.alpha_mode == kBackgroundAlphaHardBinary;
  const std::uint64_t n = std::uint64_t{width} * height;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint8_t* p = result.rgba.data() + i * 4;
    int a = p[3];
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    if (hard) {
      // With min_edge_alpha 191, alpha 190 becomes 0 and 191 becomes 255. The options are used as
      // passed, and the test for 255 keeps opaque pixels whatever the minimum is.
      a = (a == 255 || a >= options.min_edge_alpha) ? 255 : 0;
    } else if (a < options.min_edge_alpha) {
      // A null or too short probability vector rescues nothing, so weak pixels are then cleared.
      // With a threshold of 0.5 and a minimum of 191, alpha 120 at probability 0.7 rises to 191,
      // while at 0.3 it drops to 0.
      const bool rescued = probability != nullptr && i < probability->size() &&
                           (*probability)[i] >= options.ai_threshold;
      a = rescued ? options.min_edge_alpha : 0;
    }
    p[3] = static_cast<std::uint8_t>(a);
    if (a == 0) p[0] = p[1] = p[2] = 0;
  }
}

BackgroundAlphaStats count_alpha_classes(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                         std::uint32_t height, BackgroundAlphaMode alpha_mode,
                                         std::int32_t min_edge_alpha) {
  BackgroundAlphaStats s;
  if (!rgba_fits(rgba, width, height)) return s;
  // The same range as in the option sanitiser, so raw options are counted against the limit that
  // sanitised ones would have.
  const int t = std::clamp(min_edge_alpha, 191, 255);
  const bool hard = alpha_mode == kBackgroundAlphaHardBinary;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    const int a = rgba[i];
    if (a == 0) {
      ++s.alpha_zero;
    } else if (a == 255) {
      ++s.alpha_solid;
    } else if (hard || a < t) {
      ++s.alpha_weak;
    } else {
      ++s.alpha_edge;
    }
  }
  return s;
}

BackgroundRemovalResult make_background_removal_error(std::int32_t method, const BackgroundRemovalOptions& options,
                                                      const std::string& message) {
  BackgroundRemovalResult r = result_for(method, options);
  r.error = message;
  r.warnings.push_back(message);
  r.success = false;
  return r;
}

BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalOptions options) {
  const BackgroundRemovalOptions o = sanitize_background_removal_options(std::move(options));
  const auto method = static_cast<std::int32_t>(o.method);
  BackgroundRemovalResult r = result_for(method, o);
  if (!o.enabled) {
    // Disabled removal succeeds before the size check: the input comes back untouched, and a
    // buffer of the wrong size merely yields zero counts.
    r.rgba = rgba;
    r.alpha_stats = count_alpha_classes(r.rgba, width, height, o.alpha_mode, o.min_edge_alpha);
    r.success = true;
    return r;
  }
  if (!rgba_fits(rgba, width, height)) {
    r.error = kRgbaSizeMismatch;  // a failed result carries no pixels
    return r;
  }
  if (o.method == BackgroundRemovalMethod::FlatBackground || o.method == BackgroundRemovalMethod::ManualColor) {
    return remove_flat_background(rgba, width, height, o, method, std::nullopt);
  }
  // Stays at its defaults for the explicit AI method, which skips border detection; those defaults
  // are then what the matte result reports as confidence and verdict.
  BorderBackgroundDetection d;
  if (o.method == BackgroundRemovalMethod::Auto) {
    d = detect_border_background(rgba, width, height, o);
    // At 0.55 or more the border decides and no provider is created. Below that the detection is
    // kept, both for the AI result and for the fallback.
    if (d.confidence >= 0.55f) return remove_flat_background(rgba, width, height, o, 0, d);
  }
  BackgroundRemovalResult a = run_ai_background_removal(rgba, width, height, o);
  if (a.success) {
    // The matte is built from the caller's pixels. For Auto, a.method is already 2 here, so the
    // result names the AI method that did the work.
    return apply_ai_probability_matte(rgba, width, height, o, std::move(a.probability), a.method, a.provider,
                                      a.model, d.confidence, d.verdict);
  }
  // Only Auto may switch to the classical path; a caller who asked for the AI method gets the
  // failure itself.
  if (o.method != BackgroundRemovalMethod::Auto) {
    a.rgba.clear();  // a failed result carries no pixels
    return a;
  }
  BackgroundRemovalResult c = remove_flat_background(rgba, width, height, o, 0, d);
  c.warnings.push_back(kAutoClassicalFallback);
  if (!a.error.empty()) c.warnings.push_back(a.error);
  for (const std::string& w : a.warnings) {
    if (!w.empty()) c.warnings.push_back(w);
  }
  return c;
}

BackgroundRemovalResult run_ai_background_removal(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                  std::uint32_t height, BackgroundRemovalOptions options) {
  const BackgroundRemovalOptions o = sanitize_background_removal_options(std::move(options));
  const auto method = static_cast<std::int32_t>(o.method);
  BackgroundRemovalResult r = result_for(2, o);
  r.rgba = rgba;
  // Success here comes with an empty probability, so a direct caller must check enabled before
  // indexing it.
  if (!o.enabled) {
    r.success = true;
    return r;
  }
  if (!rgba_fits(rgba, width, height)) {
    r.error = kRgbaSizeMismatch;
    return r;
  }
  std::vector<float> probability;
  std::string provider_id, model_name;
  {
    // The inner scope destroys the provider before the result is assembled, so the id and name are
    // copied into strings that outlive it.
    std::unique_ptr<BackgroundRemovalProvider> provider = make_background_removal_provider(o.model_path);
    std::string e;
    if (!provider || !provider->configure(o.model_path, o.device, &e)) {
      return make_background_removal_error(method, o, e.empty() ? std::string(kAiNotConfigured) : e);
    }
    // Fully transparent pixels can still carry colour, which the model would otherwise see as
    // image content. Blackening happens on a copy because r.rgba must remain the input.
    std::vector<std::uint8_t> input = rgba;
    for (std::size_t i = 0; i < input.size(); i += 4) {
      if (input[i + 3] == 0) input[i] = input[i + 1] = input[i + 2] = 0;
    }
    std::string e2;
    if (!provider->run(input, width, height, o, probability, &e2)) {
      return make_background_removal_error(method, o, e2.empty() ? std::string(kAiInferenceFailed) : e2);
    }
    provider_id = provider->status().id;
    model_name = provider->model_info().name;
  }
  // A provider can report success and still deliver the wrong number of values; later code indexes
  // this vector by pixel.
  if (probability.size() != std::uint64_t{width} * height) {
    r.error = kAiProbabilitySizeMismatch;
    return r;
  }
  r.method = method != 0 ? method : 2;
  r.probability = std::move(probability);
  r.provider = std::move(provider_id);
  r.model = std::move(model_name);
  r.success = true;
  return r;
}

BackgroundRemovalResult apply_ai_probability_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, BackgroundRemovalOptions options,
                                                   std::vector<float> probability, std::int32_t method,
                                                   const std::string& provider, const std::string& model,
                                                   float confidence, const std::string& verdict) {
  const BackgroundRemovalOptions o = sanitize_background_removal_options(std::move(options));
  BackgroundRemovalResult r;
  r.method = method != 0 ? method : 2;
  r.rgba = rgba;
  r.provider = provider.empty() ? "ben2" : provider;
  r.model = model.empty() ? "BEN2 Base FP16" : model;
  r.edge_choke = o.edge_choke;
  r.min_edge_alpha = o.min_edge_alpha;
  r.confidence = confidence;
  r.border_verdict = verdict;
  if (!o.enabled) {
    r.success = true;
    return r;
  }
  const std::uint64_t n = std::uint64_t{width} * height;
  if (!rgba_fits(rgba, width, height)) {
    r.error = kRgbaSizeMismatch;
    return r;
  }
  if (probability.size() != n) {
    r.error = kAiProbabilitySizeMismatch;
    return r;
  }
  // Hints go in before the threshold, so the component steps below already see the operator's
  // choices.
  const std::uint64_t hinted = apply_hints_to_probability(probability, o, width, height);
  if (hinted > 0) Logger::info("Background removal hint mask applied: method=ai_probability pixels=", hinted);

  std::vector<std::uint8_t> foreground(n, 0);
  const bool hard = o.alpha_mode == kBackgroundAlphaHardBinary;
  // Soft mode cuts at the low end of the band, or partly covered edge pixels would be lost before
  // they get an alpha. With low 0.3 and threshold 0.5, probability 0.4 enters the mask in soft
  // mode but not in hard mode.
  const float cut = hard ? o.ai_threshold : o.ai_soft_low;
  std::uint64_t guarded = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Pixels already transparent in the input start as removed whatever the model says about them.
    if (rgba[i * 4 + 3] == 0) {
      probability[i] = 0.0f;
      ++guarded;
    } else {
      foreground[i] = probability[i] >= cut ? 255 : 0;
    }
  }
  if (o.remove_specks) remove_mask_specks(foreground, width, height, o.max_speck_pixels);
  if (o.fill_holes) fill_mask_holes(foreground, width, height, o.max_hole_pixels);
  if (o.keep_largest) keep_largest_component(foreground, width, height);
  // The choke comes after the size-based steps, so speck and hole limits and the largest object
  // are judged on unshrunk shapes.
  erode_mask_disc(foreground, width, height, o.edge_choke);
  const std::uint64_t cleaned = clean_ai_matte(rgba, width, height, o, foreground, probability);
  // The clean-up steps may have dropped pixels marked keep or brought back pixels marked remove,
  // so the hints are forced again, in both mask and probability.
  apply_hints_to_mask(foreground, &probability, o, width, height);
  if (guarded > 0) Logger::info("Background removal AI input alpha guard: transparent_pixels=", guarded);
  if (cleaned > 0) {
    Logger::debug("Background removal AI matte cleanup kept production output warning-free: removed=", cleaned);
  }

  std::vector<std::uint8_t> background(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    background[i] = foreground[i] == 0 ? 255 : 0;
    // The alpha loop below reads the probability and not the mask, so removals must be carried
    // over: a pixel at 0.9 that the choke eroded drops to 0 here.
    if (foreground[i] == 0) probability[i] = 0.0f;
  }
  // Sanitising guarantees high above low, but the gap can be tiny; the lower bound keeps the
  // division well behaved.
  const float span = std::max(o.ai_soft_high - o.ai_soft_low, 0.0001f);
  for (std::uint64_t i = 0; i < n; ++i) {
    const float v = std::clamp(probability[i], 0.0f, 1.0f);
    int alpha = 0;
    if (hard) {
      alpha = v >= o.ai_threshold ? 255 : 0;
    } else if (v < o.ai_soft_low) {
      alpha = 0;
    } else if (v >= o.ai_soft_high) {
      alpha = 255;
    } else {
      // With low 0.2, high 0.8 and min_edge_alpha 191, v = 0.5 lies halfway through the band and
      // gets alpha 223.
      alpha = soft_edge_alpha((v - o.ai_soft_low) / span, o.min_edge_alpha);
    }
    std::uint8_t* p = r.rgba.data() + i * 4;
    // Replaces the input alpha instead of multiplying by it.
    p[3] = static_cast<std::uint8_t>(alpha);
    if (alpha == 0) p[0] = p[1] = p[2] = 0;
  }
  finalize_background_alpha(r, width, height, o, &probability);
  r.alpha_stats = count_alpha_classes(r.rgba, width, height, o.alpha_mode, o.min_edge_alpha);
  std::vector<std::uint8_t> alpha(n);
  for (std::uint64_t i = 0; i < n; ++i) alpha[i] = r.rgba[i * 4 + 3];
  // Plane 0 is the foreground mask and plane 1 the final alpha. The mask is copied here because
  // the original is moved into foreground_mask just below.
  r.planes.push_back(foreground);
  r.planes.push_back(std::move(alpha));
  r.foreground_mask = std::move(foreground);
  r.background_mask = std::move(background);
  r.probability = std::move(probability);
  Logger::debug("Background removal result: method=", background_removal_method_name(method),
                " provider=", r.provider, " model=", r.model, " alpha_zero=", r.alpha_stats.alpha_zero,
                " alpha_weak=", r.alpha_stats.alpha_weak, " alpha_edge=", r.alpha_stats.alpha_edge,
                " alpha_solid=", r.alpha_stats.alpha_solid, " min_edge_alpha=", r.min_edge_alpha);
  r.success = true;
  return r;
}

}  // namespace ryn
