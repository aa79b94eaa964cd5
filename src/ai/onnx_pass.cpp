/*
 * Runs the model once, over a whole image or one tile, and delivers a mask of exactly that size.
 * Pixels become a tensor, the backend runs it, and the output is checked, widened if needed and
 * mapped to probabilities. Windows ML runs take turns through one process-wide lock. Cancellation
 * is polled only before the inference; expected failures return false with a text, while
 * exceptions from the backend pass through to the caller.
 */
#include "ai/onnx_pass.h"

#include <chrono>
#include <mutex>

#include "ai/onnx_inference_math.h"
#include "core/logger.h"

namespace ryn {
namespace {

std::mutex& gpu_run_mutex() {
  // Leaving it allocated keeps the mutex valid for a worker thread that is still running while
  // static objects are destroyed at exit.
  static std::mutex* m = new std::mutex;  // never destroyed
  return *m;
}

bool cancelled(const BackgroundRemovalOptions& o) { return o.cancel_requested && o.cancel_requested(); }

}  // namespace

// The mask is replaced only after the output has passed its checks, so earlier failures leave the
// caller's contents alone. The tile index and offsets serve the log; they do not affect the
// result.
bool run_onnx_pass(const BackgroundRemovalModelInfo& info, const CachedOnnxSession& session,
                   const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                   const BackgroundRemovalOptions& options, const std::string& pass, std::uint32_t tile_index,
                   std::uint32_t tile_count, std::uint32_t offset_x, std::uint32_t offset_y, std::vector<float>& mask,
                   std::string* error) {
  std::string local;
  std::string& e = error ? *error : local;
  if (cancelled(options)) {
    e = kAiCancelled;
    return false;
  }
  const bool is_ben2 = info.id == "ben2";
  const std::uint32_t mw = session.input_width, mh = session.input_height;
  // BEN2 gets plain 0..1 samples, while other models get ImageNet-normalised ones. The same flag
  // selects the output mapping below, so both ends must agree on it.
  const std::vector<float> tensor = build_input_tensor(rgba, w, h, mw, mh, !is_ben2);
  if (cancelled(options)) {
    e = kAiCancelled;
    return false;
  }
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string tile = std::to_string(tile_index) + "/" + std::to_string(tile_count);
  if (pass != "tile") {
    Logger::info("Background removal AI ", pass, " pass started: device=", session.execution_device, " source=", size,
                 " input=", mw, "x", mh);
  }
  Logger::debug("Background removal ONNX inference start: model=", info.name, " provider=", info.id,
                " requested_device=", session.requested_device, " execution_provider=", session.execution_provider,
                " execution_device=", session.execution_device, " pass=", pass, " tile=", tile, " offset=", offset_x,
                ",", offset_y, " source=", size, " tensor=", mw, "x", mh,
                " input_values=", std::uint64_t{3} * mw * mh);
  // Created unlocked, because sessions outside Windows ML may run side by side. Once taken, the
  // lock is held until the function returns and is also released when the backend throws.
  std::unique_lock<std::mutex> gpu_lock(gpu_run_mutex(), std::defer_lock);
  if (uses_windows_ml(&session)) gpu_lock.lock();
  // Waiting for the lock can last as long as another inference, so a request made in the meantime
  // is honoured before the model starts.
  if (cancelled(options)) {
    e = kAiCancelled;
    return false;
  }
  OnnxRunOutput out;
  // The clock starts after the lock is held, so the logged time excludes the wait.
  const auto start = std::chrono::steady_clock::now();
  onnx_session_backend()->run(session, tensor, out);
  const long long inference_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!out.is_tensor) {
    e = "AI model did not return a tensor mask.";
    return false;
  }
  std::vector<float> widened;
  const float* values = nullptr;
  std::size_t count = 0;
  if (out.element_type == kOnnxFloat) {
    // Float output is read in place without a copy, so `out` has to stay alive until the mask is
    // built. Half floats go through `widened`, which must outlive `values` for the same reason.
    values = static_cast<const float*>(out.data);
    count = out.element_count;
  } else if (out.element_type == kOnnxFloat16) {
    const auto* halves = static_cast<const std::uint16_t*>(out.data);
    widened.resize(out.element_count);
    for (std::size_t i = 0; i < out.element_count; ++i) widened[i] = half_to_float(halves[i]);
    values = widened.data();
    count = widened.size();
  } else {
    e = "AI model output must be a float or float16 mask.";
    return false;
  }
  // The session's input size is the fallback for any dimension the output shape does not usefully
  // give.
  std::uint32_t mask_w = mw, mask_h = mh;
  output_mask_size(out.dims, mask_w, mask_h);
  const OnnxMaskStats stats = compute_mask_stats(values, count);
  if (pass == "tile") {
    Logger::info("Background removal AI tile ", tile, " done: ", inference_ms, "ms");
  } else {
    Logger::info("Background removal AI ", pass, " pass done: ", inference_ms, "ms");
  }
  Logger::debug("Background removal ONNX inference output: model=", info.name, " execution_provider=",
                session.execution_provider, " execution_device=", session.execution_device, " pass=", pass,
                " tile=", tile, " output_shape=", format_tensor_shape(out.dims), " values=", count,
                " finite=", stats.finite, " nonfinite=", stats.nonfinite, " min=", stats.min, " max=", stats.max,
                " mean=", stats.mean, " inference_ms=", inference_ms);
  // Without this check the mapping would turn every non-finite value into 0 and return an all-zero
  // mask as a success. A few bad values among finite ones are tolerated and become 0.
  if (stats.finite == 0) {
    e = "AI model output mask has no finite values; model/runtime output is invalid.";
    Logger::warn("Background removal ONNX inference rejected invalid output: model=", info.name, " provider=",
                 info.id, " execution_provider=", session.execution_provider, " execution_device=",
                 session.execution_device, " pass=", pass, " tile=", tile, " nonfinite=", stats.nonfinite);
    return false;
  }
  mask = mask_from_model_output(values, count, mask_w, mask_h, w, h, is_ben2);
  if (mask.size() != std::size_t{w} * h) {
    e = "AI model output mask resize failed.";
    return false;
  }
  const OnnxMaskStats ms = compute_mask_stats(mask.data(), mask.size());
  Logger::debug("Background removal ONNX probability mask: model=", info.name, " execution_device=",
                session.execution_device, " pass=", pass, " tile=", tile, " pixels=", std::uint64_t{w} * h,
                " finite=", ms.finite, " nonfinite=", ms.nonfinite, " min=", ms.min, " max=", ms.max,
                " mean=", ms.mean);
  return true;
}

}  // namespace ryn
