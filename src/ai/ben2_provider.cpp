/*
 * Turns an RGBA image into a foreground mask in two stages: one global pass over the whole image,
 * then, when a tile plan is enabled, further passes over the tiles that touch uncertain edges,
 * blended into the global mask. The constructor, configure and run share info_, which holds the
 * resolved model path and the device last asked for. Sessions come from a shared cache, so
 * configure can load one ahead of run. Accelerator failures in auto mode lead to one complete
 * rerun on the CPU.
 */
#include "ai/ben2_provider.h"

#include <exception>
#include <utility>

#include "ai/ai_pack_location.h"
#include "ai/ai_pack_runtime.h"
#include "ai/onnx_inference_math.h"
#include "ai/onnx_pass.h"
#include "ai/onnx_session_cache.h"
#include "ai/onnx_tiles.h"
#include "core/logger.h"

namespace ryn {

AiBackgroundRemovalProvider::AiBackgroundRemovalProvider(BackgroundRemovalModelInfo info) : info_(std::move(info)) {
  // The path is resolved before the presence check, so model_present describes the file that will
  // really be loaded.
  info_.model_path = resolve_background_model_path(info_.model_path, kBen2ModelFileName);
  info_.model_present = is_regular_file_utf8(info_.model_path);
  info_.runtime_available = true;
}

Ben2Provider::Ben2Provider(const std::string& model_path) : AiBackgroundRemovalProvider(ben2_model_info(model_path)) {}

// Looks at the disk again on each call, while status() reports the presence recorded by the
// constructor or the last configure.
bool AiBackgroundRemovalProvider::available() const {
  return is_regular_file_utf8(info_.model_path) && info_.runtime_available;
}

// An empty device or path keeps the current one. Success means a session could really be obtained,
// not just that the file exists; info_ keeps the new values even when this returns false.
bool AiBackgroundRemovalProvider::configure(const std::string& model_path, const std::string& device,
                                            std::string* error) {
  if (!device.empty()) info_.device = normalize_ai_device(device);
  info_.model_path =
      resolve_background_model_path(model_path.empty() ? info_.model_path : model_path, kBen2ModelFileName);
  info_.model_present = is_regular_file_utf8(info_.model_path);
  info_.runtime_available = true;
  return get_onnx_session(info_, info_.device, error) != nullptr;
}

BackgroundRemovalProviderStatus AiBackgroundRemovalProvider::status() const {
  BackgroundRemovalProviderStatus s;
  s.id = info_.id;
  s.name = info_.name;
  s.license = info_.license;
  s.ready = info_.model_present && info_.runtime_available;
  s.reason = info_.model_present ? "AI background removal runtime is not compiled in." : kAiModelMissing;
  return s;
}

// The mask is meaningful only when this returns true: a failed or cancelled tile leaves it partly
// refined. Each call overwrites info_.device, so calls on one object must not overlap.
bool AiBackgroundRemovalProvider::run(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                      const BackgroundRemovalOptions& given, std::vector<float>& mask,
                                      std::string* error) {
  std::string local;
  std::string& e = error ? *error : local;
  const BackgroundRemovalOptions o = sanitize_background_removal_options(given);
  info_.device = o.device;
  const bool auto_mode = normalize_ai_device(info_.device) == "auto";
  // Restarts the whole run with the device forced to "cpu". The nested call then sees auto_mode as
  // false, so it cannot retry again and the recursion ends after one level.
  const auto cpu_retry = [&] {
    BackgroundRemovalOptions cpu = o;
    cpu.device = "cpu";
    info_.device = "cpu";
    return this->run(rgba, w, h, cpu, mask, error);
  };
  std::string session_error;
  const std::shared_ptr<CachedOnnxSession> session = get_onnx_session(info_, info_.device, &session_error);
  if (!session) {
    if (auto_mode && is_accelerator_failure(session_error)) {
      Logger::warn("Background removal ONNX accelerated session failed in auto mode; retrying on CPU: ", session_error);
      return cpu_retry();
    }
    e = session_error;
    return false;
  }
  // The product is taken in 64 bits: 40000 x 40000 x 4 is 6.4 billion, which would wrap in 32 bits
  // and could let a wrong buffer size match.
  if (w == 0 || h == 0 || rgba.size() != std::uint64_t{w} * h * 4) {
    e = "RGBA buffer size does not match image dimensions.";
    return false;
  }
  std::string message;
  try {
    std::vector<float> global;
    if (!run_onnx_pass(info_, *session, rgba, w, h, o, "global", 1, 1, 0, 0, global, &e)) return false;
    const OnnxTilePlan plan = info_.id == "ben2" ? plan_ai_tiles(w, h, session->input_width, session->input_height)
                                                 : OnnxTilePlan{};
    if (!plan.enabled) {
      mask = std::move(global);
      return true;
    }
    if (o.cancel_requested && o.cancel_requested()) {
      e = kAiCancelled;
      return false;
    }
    const std::uint32_t radius = refinement_radius(w, h);
    const std::vector<std::uint8_t> zone = build_refinement_zone(global, w, h, o, radius);
    std::uint64_t refinement_pixels = 0;
    for (const std::uint8_t z : zone) refinement_pixels += z;
    // Without any uncertain edge there is nothing to refine, so the global mask is a successful
    // result and not an error.
    if (refinement_pixels == 0) {
      Logger::warn("Background removal ONNX tiled inference skipped: global mask has no stable edge refinement zone.");
      mask = std::move(global);
      return true;
    }
    // Inside the zone the global value enters the blend with a starting weight, so tiles adjust it
    // rather than simply replace it. Outside the zone the weight stays 0.
    std::vector<float> weight(global.size(), 0.0f);
    for (std::size_t i = 0; i < zone.size(); ++i) {
      if (zone[i]) weight[i] = kGlobalContextWeight;
    }
    mask = std::move(global);
    struct Tile {
      std::uint32_t x, y, width, height;
    };
    std::vector<Tile> kept;
    const std::size_t candidates = plan.origins_x.size() * plan.origins_y.size();
    for (const std::uint32_t y : plan.origins_y) {
      for (const std::uint32_t x : plan.origins_x) {
        // Tiles are cut at the right and bottom borders: an origin at x = 800 in a source 1000
        // wide leaves 200 columns, even if the plan's tile is 512 wide.
        const Tile t{x, y, std::min(w - x, plan.tile_width), std::min(h - y, plan.tile_height)};
        std::uint64_t inside = 0;
        // Only zero or non-zero matters here, so the scan stops after the first row that meets the
        // zone. Tiles without zone pixels are dropped and cost no inference.
        for (std::uint32_t v = 0; v < t.height && inside == 0; ++v) {
          for (std::uint32_t u = 0; u < t.width; ++u) inside += zone[(std::size_t{y} + v) * w + x + u];
        }
        if (inside != 0) kept.push_back(t);
      }
    }
    if (kept.empty()) return true;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Logger::info("Background removal AI tiled pass started: tiles=", kept.size(), "/", candidates, " source=", size,
                 " tile=", plan.tile_width, "x", plan.tile_height);
    Logger::debug("Background removal ONNX tiled inference start: model=", info_.name, " source=", size,
                  " model_tensor=", session->input_width, "x", session->input_height, " tile=", plan.tile_width, "x",
                  plan.tile_height, " overlap=", plan.overlap_x, "x", plan.overlap_y, " tiles=", kept.size(),
                  " candidate_tiles=", candidates, " refinement_radius=", radius,
                  " refinement_pixels=", refinement_pixels, " global_context_weight=", kGlobalContextWeight);
    std::vector<std::uint8_t> tile_rgba;
    std::vector<float> tile_mask;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Tile& t = kept[k];
      if (o.cancel_requested && o.cancel_requested()) {
        e = kAiCancelled;
        return false;
      }
      // The pass expects a tightly packed image, so the tile's rows are copied out of the wider
      // source. The buffer is reused from tile to tile.
      tile_rgba.resize(std::size_t{t.width} * t.height * 4);
      for (std::uint32_t v = 0; v < t.height; ++v) {
        const std::uint8_t* src = rgba.data() + ((std::size_t{t.y} + v) * w + t.x) * 4;
        std::copy(src, src + std::size_t{t.width} * 4, tile_rgba.data() + std::size_t{v} * t.width * 4);
      }
      if (!run_onnx_pass(info_, *session, tile_rgba, t.width, t.height, o, "tile", static_cast<std::uint32_t>(k + 1),
                         static_cast<std::uint32_t>(kept.size()), t.x, t.y, tile_mask, &e)) {
        return false;
      }
      if (tile_mask.size() != std::size_t{t.width} * t.height) {
        e = "AI tiled model output mask resize failed.";
        return false;
      }
      // Blending follows tile order and updates mask and weight together, so later tiles build on
      // what earlier ones left.
      blend_tile(mask, weight, zone, w, h, tile_mask, t.x, t.y, t.width, t.height, plan.overlap_x, plan.overlap_y);
    }
    const OnnxMaskStats s = compute_mask_stats(mask.data(), mask.size());
    Logger::info("Background removal AI tiled pass done: tiles=", kept.size());
    Logger::debug("Background removal ONNX tiled inference done: model=", info_.name, " tiles=", kept.size(),
                  " candidate_tiles=", candidates, " refinement_pixels=", refinement_pixels,
                  " pixels=", std::uint64_t{w} * h, " finite=", s.finite, " nonfinite=", s.nonfinite,
                  " min=", s.min, " max=", s.max, " mean=", s.mean);
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const OnnxRuntimeFailure& ex) {
    message = std::string("ONNX Runtime error: ") + ex.what();
  } catch (const std::exception& ex) {
    message = std::string("AI inference failed: ") + ex.what();
  }
  // Checked before the failure is examined, so a run stopped by the user reports cancellation and
  // neither evicts the session nor starts a CPU retry.
  if (o.cancel_requested && o.cancel_requested()) {
    e = kAiCancelled;
    return false;
  }
  // The failed session is evicted whichever device was requested, but only auto mode goes on to
  // the CPU. An explicitly chosen device gets the error back.
  if (uses_windows_ml(session.get()) && is_accelerator_failure(message)) {
    evict_failed_onnx_session(info_.model_path, session, message);
    if (auto_mode) {
      Logger::warn("Background removal ONNX accelerated inference failed in auto mode; retrying on CPU: ", message);
      return cpu_retry();
    }
  }
  e = message;
  return false;
}

}  // namespace ryn
