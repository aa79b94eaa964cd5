/*
 * Runs the outside upscaler and turns its exit state into one AiUpscaleResult. Checks that need no
 * child process come first (cancellation, runtime, paths, source size, pixel limits), and any of
 * them can return before the disk is touched. After that, each pairing of a model and a device is
 * an attempt with a result of its own, and an empty error string is what marks success at every
 * stage: file creation, process, validation, post-processing, rename. The first success or a
 * cancellation ends the loops; otherwise the last attempt's result is returned with a text that
 * gathers the failures.
 */
#include "ai/ai_upscale_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ai/ai_upscale_devices.h"
#include "ai/ai_upscale_plan.h"
#include "ai/upscale_output_check.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "input/decode/image_decode_service.h"
#include "input/codecs/png_codec.h"
#include "rip/engine/alpha_effects.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCancelledText = "AI upscale cancelled.";
// Outputs above this many pixels (about 2 GB as RGBA) keep the upscaler's pixels untouched.
constexpr std::uint64_t kMaxPostProcessPixels = 512000000ULL;

// Shared by all runs in this process and atomic, so runs on different threads draw different
// numbers; the process id in the file name separates processes.
std::atomic<std::uint64_t> g_attempt_counter{0};


// An empty file beside `output_path` that no other attempt (of this or another process) uses:
// created exclusively, so a stale file of the same name can never pass for an upscaler output.
bool create_attempt_file(const std::string& output_path, std::string& path, std::string& error) {
  const fs::path target = utf8_path(output_path);
  const std::string stem = path_utf8(target.stem());
  for (int tries = 0; tries < 100; ++tries) {
    // The name keeps the target's stem and folder: for "cover.png" in process 4242 the first
    // number drawn gives "cover.part-4242-1.png". Staying in the same folder lets the later rename
    // work without a copy between file systems.
    const std::string name = stem + ".part-" + std::to_string(::getpid()) + "-" +
                             std::to_string(g_attempt_counter.fetch_add(1) + 1) + ".png";
    path = path_utf8(target.parent_path() / name);
    // With O_EXCL an existing name, even a dangling symbolic link, fails with EEXIST instead of
    // being opened. O_CLOEXEC keeps the descriptor out of a child process that another thread may
    // start at this moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays on disk and now belongs to the caller, which has to rename or delete
      // it.
      return true;
    }
    // Only a taken name is worth another number. A missing folder or a lack of permission would
    // fail the same way each time.
    if (errno != EEXIST) {
      error = "AI upscale cannot create its temporary output file: " + system_error_text(errno);
      return false;
    }
  }
  error = "AI upscale cannot create its temporary output file.";
  return false;
}

// Gathered for the debug line at the end of post_process; no decision depends on these numbers.
struct PostProcessCounts {
  AlphaEffectStats effects;
  std::uint64_t source_alpha_limited = 0;
  std::uint64_t source_alpha_rgb_cleared = 0;
};

// Guard and effects on the attempt's file; empty on success, else the error.
std::string post_process(const std::string& file, const std::string& source_path,
                         const ImageProcessingSettings& settings, std::uint32_t output_width,
                         std::uint32_t output_height, std::uint64_t output_pixels) {
  bool source_alpha = false;
  try {
    source_alpha = probe_raster_file(source_path).has_alpha;
  } catch (...) {
    // A source that cannot be probed counts as opaque, so the alpha guard is left out but the
    // attempt goes on.
    source_alpha = false;
  }
  if (!source_alpha && !settings.post_upscale_alpha_cleanup_enabled && !settings.halftone_enabled &&
      !settings.color_knockout_enabled) {
    return {};
  }
  // Skipping still returns an empty string, so the attempt succeeds and is published without guard
  // or effects. 32000 x 16000 is exactly 512,000,000 pixels and is still processed; one more row
  // is not.
  if (output_pixels > kMaxPostProcessPixels) {
    Logger::warn("AI upscale post-process skipped for large output ", output_width, "x",
                 output_height, ": output exceeds in-memory post-process limit.");
    return {};
  }
  try {
    RgbaImage output = decode_raster_file(file);
    PostProcessCounts counts;
    if (source_alpha) {
      // This inner try limits the damage of a failing guard: it costs a warning, while the effects
      // below still run and the file is still written.
      try {
        const RgbaImage source = decode_raster_file(source_path);
        const SourceAlphaGuardResult guard =
            apply_source_alpha_guard(output.pixels, output.width, output.height, source);
        counts.source_alpha_limited = guard.limited;
        counts.source_alpha_rgb_cleared = guard.cleared;
      } catch (const std::exception& e) {
        Logger::warn("AI upscale alpha restore skipped: ", e.what());
      } catch (...) {
        Logger::warn("AI upscale alpha restore skipped.");
      }
    }
    std::string error;
    // Runs after the guard and on the same pixel buffer, so the effects start from alpha that is
    // already limited by the source.
    if (!apply_halftone_effect(output.pixels, output.width, output.height, settings,
                               &counts.effects, &error)) {
      return "AI upscale post-process failed: " + error;
    }
    // Overwrites the attempt's file, not the output path; a write that fails halfway is therefore
    // deleted with the attempt and never published.
    if (!write_png_file(file, output.width, output.height, output.dpi, output.pixels, &error)) {
      return "AI upscale post-process write failed: " + error;
    }
    Logger::debug("AI upscale post-process: cleared_alpha=", counts.effects.cleared_alpha,
                  ", source_alpha_limited=", counts.source_alpha_limited,
                  ", source_alpha_rgb_cleared=", counts.source_alpha_rgb_cleared,
                  ", knockout_cleared=", counts.effects.knockout_cleared,
                  ", knockout_softened=", counts.effects.knockout_softened,
                  ", halftone_opaque=", counts.effects.halftone_opaque,
                  ", halftone_transparent=", counts.effects.halftone_transparent, ".");
    return {};
  } catch (const std::exception& e) {
    // Exceptions, running out of memory while decoding included, become an error text here, so the
    // caller can go on to its next device.
    return std::string("AI upscale post-process exception: ") + e.what();
  } catch (...) {
    return "AI upscale post-process exception.";
  }
}

}  // namespace

// A file that does not exist also gives true, because fs::remove does not treat that as an error.
bool remove_file_quietly(const std::string& path) {
  std::error_code code;
  fs::remove(utf8_path(path), code);
  return !code;
}

AiUpscaleResult run_ai_upscale(const AiUpscaleRequest& request) {
  AiUpscaleResult result;
  result.output_path = request.output_path;
  // Built from the unchanged request so that the early returns below also carry a command line; an
  // attempt that runs reports the runner's own.
  result.command_line = display_command_line(build_realesrgan_process_request(request));
  result.model = request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model;
  result.gpu_id = request.gpu_id;
  result.gpu_pinned = request.gpu_id >= 0;
  // The callback may be unset, and calling an empty std::function throws, hence the test before
  // the call.
  const auto cancelled = [&request] { return request.is_cancelled && request.is_cancelled(); };
  if (cancelled()) {
    result.cancelled = true;
    result.error = kCancelledText;
    return result;
  }
  const ImageProcessingSettings settings = normalize_image_processing_settings(request.settings);
  if (!request.runtime.available) {
    result.error = request.runtime.error.empty()
                       ? std::string("RealESRGAN runtime is not available.")
                       : request.runtime.error;
    return result;
  }
  if (request.source_path.empty() || request.output_path.empty()) {
    result.error = "AI upscale input or output path is empty.";
    return result;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!read_ai_upscale_source_size(request, width, height, &result.error)) return result;
  // Checked on the computed size before any process starts, so a request over the limits costs no
  // upscaler run.
  const AiUpscaleSizeCheck size = check_upscale_pixel_limits(
      width, height, request.scale, request.max_output_pixels, request.max_output_side_px);
  if (!size.ok) {
    result.error = size.message;
    return result;
  }

  const std::vector<std::string> models = ai_upscale_models_to_try(request);
  const std::vector<AiUpscaleAttemptDevice> devices = plan_ai_upscale_devices(request, settings);
  std::vector<std::string> failures;
  // Models are the outer loop: every device is tried with the first model before the next model
  // gets its turn.
  for (const std::string& model : models) {
    for (const AiUpscaleAttemptDevice& device : devices) {
      if (cancelled()) {
        result.cancelled = true;
        result.error = kCancelledText;
        return result;
      }
      AiUpscaleRequest attempt_request = request;
      attempt_request.model = model;
      attempt_request.gpu_id = device.pinned ? device.gpu_id : -1;
      const std::string device_text = describe_ai_upscale_device(device);
      // An earlier output is deleted before the attempt, so that after a failure it does not pass
      // for a new result.
      remove_file_quietly(request.output_path);
      Logger::debug("AI upscale attempt: model=", model, ", scale=", request.scale,
                    ", device=", device_text, ", output_px=", size.output_width_px, "x",
                    size.output_height_px, ".");

      AiUpscaleResult attempt;
      attempt.output_path = request.output_path;
      attempt.model = model;
      attempt.gpu_id = attempt_request.gpu_id;
      attempt.gpu_pinned = device.pinned;
      std::string attempt_file;
      if (!create_attempt_file(request.output_path, attempt_file, attempt.error)) {
        // After a failure the variable still holds the last name tried, which may be another
        // attempt's file. Clearing it keeps the clean-up below from deleting that file.
        attempt_file.clear();
      } else {
        attempt_request.output_path = attempt_file;
        const ProcessResult run =
            ProcessRunner::run(build_realesrgan_process_request(attempt_request));
        attempt.timed_out = run.timed_out;
        attempt.cancelled = run.cancelled;
        attempt.exit_code = static_cast<std::int32_t>(run.exit_code);
        attempt.duration_ms = static_cast<std::int64_t>(run.elapsed_ms);
        attempt.command_line = run.command_line;
        // The order picks the message when several conditions hold: cancellation first, then a
        // runner error, a time-out and the exit code.
        if (run.cancelled) {
          attempt.error = kCancelledText;
        } else if (!run.error.empty()) {
          attempt.error = "RealESRGAN process failed: " + run.error;
        } else if (run.timed_out) {
          attempt.error = "AI upscale timed out after " +
                          std::to_string(settings.ai_upscale_timeout_seconds) + " seconds.";
        } else if (run.exit_code != 0) {
          attempt.error =
              "RealESRGAN exited with code " + describe_process_exit_code(attempt.exit_code) + ".";
        } else {
          // Exit code 0 is not enough. The file existed, empty, before the process started, so its
          // presence proves nothing and its content has to be checked.
          validate_upscale_output(attempt_file, request.max_output_pixels,
                                  request.max_output_side_px, &attempt.error);
        }
        // Cancellation ends the whole run: no further device is tried, and the text is not wrapped
        // in the failure summary.
        if (run.cancelled) {
          remove_file_quietly(attempt_file);
          return attempt;
        }
        if (attempt.error.empty()) {
          attempt.error =
              post_process(attempt_file, request.source_path, settings, size.output_width_px,
                           size.output_height_px, size.output_pixels);
        }
        if (attempt.error.empty()) {
          std::error_code code;
          // On POSIX a rename within one file system replaces the target in one step, so it must
          // come after every check and effect.
          fs::rename(utf8_path(attempt_file), utf8_path(request.output_path), code);
          if (code) {
            attempt.error =
                "AI upscale cannot publish its output: " + system_error_text(code.value());
          }
        }
      }
      if (attempt.error.empty()) {
        attempt.ok = true;
        Logger::info("AI upscale completed in ", attempt.duration_ms, "ms: model=", model,
                     ", device=", device_text, ", ", request.source_path, " -> ",
                     request.output_path);
        return attempt;
      }
      failures.push_back(device_text + ": " + attempt.error);
      Logger::warn("AI upscale attempt failed: model=", model, ", scale=", request.scale,
                   ", device=", device_text, ", error=", attempt.error);
      if (!attempt_file.empty()) remove_file_quietly(attempt_file);
      remove_file_quietly(request.output_path);
      // Keeps the newest failure, so the fields returned at the end describe the last attempt.
      result = attempt;
    }
  }
  // Still empty only when the loops made no attempt at all.
  if (result.error.empty()) result.error = "AI upscale failed.";
  if (!failures.empty()) {
    std::string text =
        "AI upscale failed on all attempted Vulkan devices. Last error: " + result.error +
        " Attempts:";
    // At most four failures are listed, the earliest ones. With two models on three devices,
    // attempts five and six are left out of the list, but the sixth is still quoted as the last
    // error.
    for (std::size_t i = 0; i < failures.size() && i < 4; ++i) text += " [" + failures[i] + "]";
    result.error = text;
  }
  result.ok = false;
  return result;
}

}  // namespace ryn
