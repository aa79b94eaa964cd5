/*
 * Turns a row's source, or its AI upscale output, into processed pixels on worker threads, as PNG
 * files for RIP and nesting and as smaller images for the screen. Requests start a task and return
 * at once with whatever is at hand; the apply functions later collect finished futures, drop
 * results whose path or key no longer fits the row, and store the rest in the shared preview
 * state. Failures are remembered under the same path or key, so an unchanged row is not tried
 * again on each request. Workers get copies of the settings and hand back results, and the apply
 * functions write these into the caches. The last part lists the cache files per row and queues
 * for deletion those that no remaining row lists.
 */
#include "runtime/previews/processed_previews.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "core/logger.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn::gui::runtime {

namespace fs = std::filesystem;

namespace {

// Going through char8_t makes the path read the bytes as UTF-8; built straight from a std::string,
// Windows would read them in the narrow system encoding and lose non-ASCII names.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Polls without blocking. The valid() test must come first, since waiting on a future without
// shared state is undefined. A deferred future reports its own status and so never counts as
// ready.
template <class T>
bool future_ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Null means the row has no upscale entry. The pointer leads into the service's own container, so
// it is for immediate use and not for keeping.
const RuntimeAiUpscalePreviewState* ai_state(const ProductQtRuntimeService& service,
                                             const std::string& row_id) {
  const auto it = service.ai_upscale_results.find(row_id);
  return it == service.ai_upscale_results.end() ? nullptr : &it->second;
}

// The input of a row's processed pixels: its source, or its AI upscale output while the upscale
// is switched on (then `ai_active`; `ai_pending` while it runs; `ai_used` when its output is
// usable and taken).
struct ProcessedInput {
  RowRipSource source;
  bool ai_active = false;
  bool ai_pending = false;
  bool ai_used = false;
};

// Three upscale cases leave here: switched off (no flag set), running (ai_active and ai_pending),
// and usable (ai_active and ai_used). Switched on, not running and without usable output sets
// ai_active alone, which callers treat as an error; the path then still names the plain source, so
// check the flags before reading it.
ProcessedInput processed_input_for_row(const ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row,
                                       const RuntimeFilePreviewMeta& meta) {
  ProcessedInput input;
  input.source = resolve_row_rip_source(row, meta);
  const RuntimeAiUpscalePreviewState* state = ai_state(service, row.id);
  if (state == nullptr || !state->enabled) return input;
  input.ai_active = true;
  input.ai_pending = state->running;
  if (!state->running && state->image.is_valid() && !state->output_path.empty()) {
    input.ai_used = true;
    input.source.path = state->output_path;
    // The page numbers belonged to the original document. A row showing the third page would
    // otherwise ask for page index 2 of the upscale output, which is addressed as a single page.
    input.source.page_index = 0;
    input.source.page_count = 1;
  }
  return input;
}

// The AI upscale result image of a row when enabled, not running and complete; else empty.
qtui::PreviewImage ai_upscale_result_image_for_row(const ProductQtRuntimeService& service,
                                                   const std::string& row_id) {
  const RuntimeAiUpscalePreviewState* state = ai_state(service, row_id);
  if (state != nullptr && state->enabled && !state->running && state->image.is_valid()) {
    return state->image;
  }
  return {};
}

// Looks through the lists of all rows, because two rows can share one cache file. The cost grows
// with the number of rows, which suits single files; the bulk cleanup gathers its own set instead.
bool path_listed(const RuntimePreviewState& state, const std::string& path) {
  for (const auto& [id, paths] : state.runtime_cache_files) {
    if (paths.count(path) != 0) return true;
  }
  return false;
}

void remove_unlisted_cache_file(const RuntimePreviewState& state, const std::string& path,
                                const char* context) {
  // A file that some row still lists stays, even when the task that produced it has become stale.
  if (path.empty() || path_listed(state, path)) return;
  std::string error;
  // A failed removal without an error text passes silently; only a failure that gives a reason is
  // logged.
  if (!remove_cache_file(path, &error) && !error.empty()) {
    Logger::warn("Runtime disk cache cleanup failed: context=", context, " path=", path,
                 " error=", error);
  }
}

void warn_status(ProductQtRuntimeService& service, const std::string& message) {
  log_warning(service.runtime_state, message);
  set_runtime_status_text(service.runtime_state, message);
}

// A failure of a row: an active processed crop records it as its Auto Crop failure, otherwise
// the log and the status line show it.
void report_row_failure(ProductQtRuntimeService& service, const std::string& row_id,
                        const std::string& message) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  if (row_has_processed_effects(service, row_id) &&
      hooks.processed_crop_active_for_row(service, row_id)) {
    // The crop's own failure record takes over here, so the early return keeps the same message
    // from being reported a second time through the status line.
    hooks.record_auto_crop_failure(service, row_id, message);
    return;
  }
  warn_status(service, message);
}

// "Remove Background left almost nothing of <title> (0.3% of the picture kept): <why>. <what to
// do>." The why is the flat-background removal's: it takes the colour and its tolerance from the
// picture's edges, so artwork that reaches two edges is measured as background.
std::string removal_left_almost_nothing_text(const ProductQtRuntimeService& service,
                                             const std::string& row_id, double kept_share) {
  std::string text = "Remove Background left ";
  if (kept_share <= 0.0) {
    // A share of exactly zero gets its own wording, without a percentage.
    text += "nothing of " + row_title_for_id(service, row_id) + ": ";
  } else {
    char share[32];
    // Formats the share as a percentage with one decimal, whatever the locale: 0.004 becomes 0.4.
    // to_chars writes no terminating zero, so the text is built from the start and end.ptr.
    const auto end = std::to_chars(share, share + sizeof share, kept_share * 100.0,
                                   std::chars_format::fixed, 1);
    text += "almost nothing of " + row_title_for_id(service, row_id) + " (" +
            std::string(share, end.ptr) + "% of the picture kept): ";
  }
  const BackgroundRemovalOptions options = background_removal_options_for_row(
      preview_effect_settings_for_row(service, row_id), true, false);
  // Auto runs the same colour removal where the AI model is missing or the border is flat.
  if (options.method == BackgroundRemovalMethod::FlatBackground ||
      options.method == BackgroundRemovalMethod::Auto) {
    return text +
           "the background colour and how far from it a colour counts as background are judged "
           "from the picture's edges, and where the artwork touches the edges its colours were "
           "counted as background too. Check the preview before a RIP: switch Remove Background "
           "off, or in its menu set Mode to Manual Background Color and pick the background from "
           "the preview.";
  }
  return text +
         "the artwork was taken for background. Check the preview before a RIP: switch Remove "
         "Background off, or lower its Tolerance.";
}

// Said once for a row's effects as they are: a background removal that kept less than
// kRemovalLeftAlmostNothing of the picture's visible pixels, before the operator sends it to RIP.
// Returns the text when it was said now.
std::string say_removal_left_almost_nothing(ProductQtRuntimeService& service,
                                            const std::string& row_id, double kept_share) {
  // An empty return covers three cases: enough of the picture was kept, the row's background
  // removal is off, or the same thing was said before.
  if (kept_share >= kRemovalLeftAlmostNothing ||
      !row_in_preview_set(service, kBackgroundRemovalRows, row_id)) {
    return {};
  }
  RuntimePreviewState& state = preview_state(service);
  // The effects signature is part of the key, so changed effects can bring the message up again,
  // while a preview task and a source task finishing for the same effects say it once between
  // them.
  const std::string said =
      row_id + "\n" + std::to_string(processed_effects_signature(service, row_id, true));
  // insert reports whether the entry is new, so testing and marking happen in one step.
  if (!state.removal_left_nothing_said.insert(said).second) return {};
  const std::string text =
      removal_left_almost_nothing_text(service, row_id, kept_share);
  service.runtime_state.append_log_line("[WARN] " + text);
  set_runtime_status_text(service.runtime_state, text);
  return text;
}

void remember_processed_preview_failure_entry(ProductQtRuntimeService& service,
                                              const std::string& key, const std::string& row_id,
                                              const std::string& message) {
  remember_processed_preview_failure(service, key, row_id, message);
}

}  // namespace

// ---- processed sources -------------------------------------------------------------------

std::string processed_source_cache_path(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta) {
  // The returned path doubles as the fingerprint of the row's current inputs: cache entries,
  // running tasks and remembered failures are all compared with it. It is empty when there is no
  // source path, or when the upscale is switched on but has no usable output; callers must not
  // take an empty path for a match.
  const ProcessedInput input = processed_input_for_row(service, row, meta);
  if (input.source.path.empty() || (input.ai_active && !input.ai_used)) return {};
  return path_utf8(rip_source_png_path(service, row, meta, input.source));
}

// Returns an entry only if it was made for the row's current inputs, has non-zero sizes and its
// file is still on disk. A stale entry is not erased here, just not returned; the next successful
// task replaces it. The pointer leads into the cache and must not outlive a change to that entry.
const ProcessedSourceCacheEntry* find_cached_processed_source(ProductQtRuntimeService& service,
                                                              const qtui::PreparationRow& row,
                                                              const RuntimeFilePreviewMeta& meta) {
  RuntimePreviewState& state = preview_state(service);
  const auto it = state.processed_source_cache.find(row.id);
  if (it == state.processed_source_cache.end()) return nullptr;
  const std::string current = processed_source_cache_path(service, row, meta);
  const ProcessedSourceCacheEntry& entry = it->second;
  if (current.empty() || entry.key_path != current || entry.file_path.empty() ||
      entry.crop.width == 0 || entry.crop.height == 0 || entry.image_width == 0 ||
      entry.image_height == 0) {
    return nullptr;
  }
  std::error_code error;
  // The cache lives in memory but the file can vanish behind it, so the disk is asked on every
  // hit. The error_code overload turns a file system error into a miss instead of an exception.
  if (!fs::is_regular_file(utf8_path(entry.file_path), error)) return nullptr;
  return &entry;
}

// Keeps at most one source task per row, whatever path it writes. On false the future passed in is
// dropped and its result is never applied.
bool register_processed_source_task(ProductQtRuntimeService& service, const std::string& row_id,
                                    const std::string& path,
                                    std::future<RuntimeProcessedCropAnalysisResult> future) {
  RuntimePreviewState& state = preview_state(service);
  if (row_id.empty() || !future.valid() || state.processed_source_tasks.count(row_id) != 0) {
    return false;
  }
  state.processed_source_tasks.emplace(row_id, ProcessedSourceTask{path, std::move(future)});
  return true;
}

// The result has three meanings. True: nothing to wait for, either because the row has no
// processed effects or because the file is ready. False with an empty error: work is pending, ask
// again later. False with an error: it failed for the present inputs. The call never waits for the
// pixels itself.
bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService& service,
                                                         const qtui::PreparationRow& row,
                                                         const RuntimeFilePreviewMeta& meta,
                                                         std::string& error) {
  error.clear();
  if (!row_has_processed_effects(service, row)) return true;
  if (find_cached_processed_source(service, row, meta) != nullptr) return true;
  const ProcessedInput processed_input = processed_input_for_row(service, row, meta);
  // No error is set, since a running upscale is a reason to wait and not a failure.
  if (processed_input.ai_active && processed_input.ai_pending) return false;
  const RowRipSource& input = processed_input.source;
  if (input.path.empty() || (processed_input.ai_active && !processed_input.ai_used)) {
    error = processed_input.ai_active ? "AI upscale output is not available for processed pixels."
                                      : "Processed source path is not available.";
    return false;
  }
  RuntimePreviewState& state = preview_state(service);
  const std::string path = path_utf8(rip_source_png_path(service, row, meta, input));
  // Listed before the task starts, so the cleanup already counts the file as this row's while a
  // worker is writing it.
  remember_row_cache_file(service, row.id, path);
  // A failure holds only for the path it was recorded with. Once a change to the row gives another
  // path, the old failure no longer matches and a new attempt is made.
  if (const auto failed = state.processed_source_row_failures.find(row.id);
      failed != state.processed_source_row_failures.end() && failed->second.path == path) {
    error = failed->second.error;
    return false;
  }
  // The running task may belong to an older path. It is left to finish;
  // apply_processed_source_completions then sees the mismatch and starts one for the current path.
  if (state.processed_source_tasks.count(row.id) != 0) return false;
  try {
    const auto [short_side, long_side] = processed_source_target_sides(meta);
    // Everything the worker needs is copied into the payload here, so it never reads the row, the
    // metadata or the effect sets while the calling thread may be changing them.
    ProcessedSourcePayload payload;
    payload.row_id = row.id;
    payload.input = input;
    // A negative page index, such as -1, becomes page 0; converted directly to unsigned it would
    // turn into 4294967295.
    payload.page_index = static_cast<std::uint32_t>(std::max(0, input.page_index));
    payload.short_side_px = short_side;
    payload.long_side_px = long_side;
    payload.effects = preview_effect_settings_for_row(service, row.id);
    payload.background_on = row_in_preview_set(service, kBackgroundRemovalRows, row.id);
    payload.knockout_on = row_in_preview_set(service, kKnockoutRows, row.id);
    payload.halftone_on = row_in_preview_set(service, kHalftoneRows, row.id);
    payload.png_path = path;
    // An optional replacement for the work itself: when the state holds a body, the worker runs it
    // in place of write_processed_source. It is copied, so the task does not depend on the state
    // keeping it.
    ProcessedSourceTaskBody body = state.processed_source_task;
    auto future = service.processed_source_pool.submit(
        [payload = std::move(payload), body = std::move(body)]() mutable {
          RuntimeProcessedCropAnalysisResult result;
          {
            // The inner scope ends the priority change as soon as the pixels are written, before
            // the refresh is requested.
            ScopedWorkerThreadPriority priority;
            if (body) {
              result = body(std::move(payload));
            } else {
              result = write_processed_source(
                  payload.row_id, payload.input.path, payload.page_index, payload.short_side_px,
                  payload.long_side_px, std::move(payload.effects), payload.background_on,
                  payload.knockout_on, payload.halftone_on, payload.png_path);
            }
          }
          // Asked for while the future is not yet ready, as it becomes ready only when this lambda
          // has returned. A pass that comes too early just leaves the task in the map for a later
          // one.
          schedule_main_window_refresh(75);
          return result;
        });
    if (!register_processed_source_task(service, row.id, path, std::move(future))) {
      error = "Processed source could not start.";
      return false;
    }
  } catch (const std::exception& e) {
    error = std::string("Processed source could not start: ") + e.what();
    return false;
  } catch (...) {
    error = "Processed source could not start.";
    return false;
  }
  // Only a failure for another path can still be here, because one for the same path returned
  // above. It goes once the new task is registered.
  state.processed_source_row_failures.erase(row.id);
  // False with no error: the task has just started and the caller has to ask again.
  return false;
}

// A row that does not exist, or whose metadata is not loaded, counts as ready because nothing can
// be prepared for it. Callers that need the pixels must therefore check the metadata themselves,
// as nest_member_processed_source_ready does.
bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService& service,
                                                         const std::string& row_id,
                                                         std::string& error) {
  error.clear();
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return true;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded) return true;
  // The copies keep the row and metadata steady during the call, even if something below alters
  // the containers the pointers lead into.
  const qtui::PreparationRow copy = *row;
  const RuntimeFilePreviewMeta meta_copy = *meta;
  return ensure_authoritative_processed_source_ready_for_row(service, copy, meta_copy, error);
}

// Works in two passes. Finished tasks first leave the map, then each one is handled. Handling can
// start a new task for the same row, which would be refused as a duplicate if the old one were
// still registered, and which would change the map in the middle of the loop over it.
void apply_processed_source_completions(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  std::vector<std::pair<std::string, ProcessedSourceTask>> finished;
  for (auto it = state.processed_source_tasks.begin(); it != state.processed_source_tasks.end();) {
    if (!it->second.future.valid() || future_ready(it->second.future)) {
      finished.emplace_back(it->first, std::move(it->second));
      it = state.processed_source_tasks.erase(it);
    } else {
      ++it;
    }
  }
  bool changed = false;
  ProductQtRuntimeHooks& hooks = service.hooks();
  for (auto& [row_id, task] : finished) {
    RuntimeProcessedCropAnalysisResult result;
    // get() rethrows whatever the worker threw. Catching it per task turns it into an ordinary
    // failed result, so the other finished tasks are still handled.
    try {
      result = task.future.get();
    } catch (const std::exception& e) {
      result = {};
      result.error = std::string("Auto Crop background analysis failed: ") + e.what();
    } catch (...) {
      result = {};
      result.error = "Auto Crop background analysis failed unexpectedly.";
    }
    const qtui::PreparationRow* row = service.find_row(row_id);
    const RuntimeFilePreviewMeta* meta =
        row == nullptr ? nullptr : file_preview_meta_for_row(service, *row);
    // Checked again now, because the row may have been removed or its effects switched off while
    // the worker ran.
    const bool has_effects = row != nullptr && meta != nullptr && meta->loaded &&
                             row_has_processed_effects(service, *row);
    if (!has_effects) {
      remove_unlisted_cache_file(state, result.png_path,
                                 "stale authoritative processed source completion");
      continue;
    }
    // Compares the path the task was started for with the one the row would get now. On a mismatch
    // the pixels show old settings and must not enter the cache.
    if (processed_source_cache_path(service, *row, *meta) != task.path) {
      // The row's inputs changed while the task ran: start the task for the new path.
      if (hooks.processed_crop_active_for_row(service, row_id)) {
        hooks.request_auto_crop_for_row(service, row_id);
      }
      std::string error;
      // Copied because both the crop request above and the call below work on the service that
      // owns the row.
      const qtui::PreparationRow row_copy = *row;
      const RuntimeFilePreviewMeta meta_copy = *meta;
      (void)ensure_authoritative_processed_source_ready_for_row(service, row_copy, meta_copy,
                                                                error);
      if (!error.empty()) report_row_failure(service, row_id, error);
      continue;
    }
    // The RIP's own pixels: a removal that took the artwork is said here at the latest.
    (void)say_removal_left_almost_nothing(service, row_id, result.kept_share);
    // The ok flag alone is not enough: find_cached_processed_source refuses an entry with a zero
    // size or no file name, so a result like that goes down the failure path instead of being
    // stored and never found.
    if (result.ok && result.crop.width > 0 && result.crop.height > 0 && result.canvas_width > 0 &&
        result.canvas_height > 0 && !result.png_path.empty()) {
      ProcessedSourceCacheEntry entry;
      // key_path is what was asked for and decides whether the entry is current; file_path is what
      // the worker reports having written and is what the RIP opens.
      entry.key_path = task.path;
      entry.file_path = result.png_path;
      entry.crop = result.crop;
      entry.image_width = result.canvas_width;
      entry.image_height = result.canvas_height;
      entry.preview = result.thumbnail;
      state.processed_source_cache[row_id] = std::move(entry);
      state.processed_source_row_failures.erase(row_id);
      // The worker measured the crop on the processed pixels, so its canvas size goes along with
      // it as the size the rectangle refers to.
      if (row_has_processed_effects(service, row_id) &&
          hooks.processed_crop_active_for_row(service, row_id)) {
        AutoCropAnalysis analysis;
        analysis.crop_x = static_cast<std::int32_t>(result.crop.x);
        analysis.crop_y = static_cast<std::int32_t>(result.crop.y);
        analysis.crop_width = static_cast<std::int32_t>(result.crop.width);
        analysis.crop_height = static_cast<std::int32_t>(result.crop.height);
        analysis.image_width = static_cast<std::int32_t>(result.canvas_width);
        analysis.image_height = static_cast<std::int32_t>(result.canvas_height);
        analysis.ok = true;
        (void)service.apply_auto_crop_analysis(row_id, analysis);
      }
      changed = true;
      continue;
    }
    // A nearly empty picture is told apart from other failures, since its message has already gone
    // out through say_removal_left_almost_nothing and must not be reported twice.
    const bool nothing_left = result.kept_share < kRemovalLeftAlmostNothing;
    // Nothing left to print: the operator's words rather than the pipeline's, said once.
    const std::string message =
        nothing_left ? removal_left_almost_nothing_text(service, row_id, result.kept_share)
        : result.error.empty() ? "Processed source preparation failed."
                               : result.error;
    // Stored with the task's path, so ensure_authoritative_processed_source_ready_for_row returns
    // this message instead of starting the same work again, and resolve_processed_rip_source can
    // show it as the reason.
    state.processed_source_row_failures[row_id] = {task.path, message};
    if (!nothing_left) {
      report_row_failure(service, row_id, message);
    } else if (row_has_processed_effects(service, row_id) &&
               hooks.processed_crop_active_for_row(service, row_id)) {
      // The crop fails for it too; the log has it already, so it is recorded as said.
      state.auto_crop_failures[row_id] = message;
      hooks.record_auto_crop_failure(service, row_id, message);
    }
    changed = true;
  }
  // One rebuild for the whole batch. Stale tasks do not ask for it, as they changed nothing that
  // is shown.
  if (changed) hooks.rebuild_preview(service);
}

// ---- what the RIP and nesting read -------------------------------------------------------

CropRect processed_source_crop(ProductQtRuntimeService& service, const std::string& row_id,
                               const RuntimeFilePreviewMeta& meta, const CropRect& source_crop,
                               const ProcessedSourceCacheEntry& entry) {
  // The analysed crop was measured on the processed image itself and needs no conversion. It takes
  // the place of the source crop; the two are not combined.
  if (service.hooks().processed_crop_active_for_row(service, row_id)) {
    return {entry.crop.x, entry.crop.y, entry.crop.width, entry.crop.height};
  }
  // A crop without width or height gives an all-zero rectangle, which also avoids scaling from an
  // empty size.
  if (source_crop.width == 0 || source_crop.height == 0) return {};
  // The print size of a cropped source covers only the crop: the processed image (the whole
  // page) is cut the same way.
  return rescale_crop_rect(source_crop, meta.pixel_width, meta.pixel_height, entry.image_width,
                           entry.image_height);
}

// Starts no work: it reports what is ready now, or puts the reason for waiting or failing into
// error with the path left unset. The upscale is checked before the cache, so the operator reads
// about the actual obstacle and not about a missing processed file.
RipSourceResolution resolve_processed_rip_source(ProductQtRuntimeService& service,
                                                 const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta) {
  RipSourceResolution source;
  // Set before any early return, so a result carrying an error is still marked as belonging to the
  // processed route.
  source.resolved_processed = true;
  const ProcessedInput input = processed_input_for_row(service, row, meta);
  if (input.ai_active && input.ai_pending) {
    source.error = "RIP is waiting for AI upscale to finish.";
    return source;
  }
  if (input.ai_active && !input.ai_used) {
    source.error = "AI upscale output is not available for RIP.";
    return source;
  }
  const ProcessedSourceCacheEntry* entry = find_cached_processed_source(service, row, meta);
  if (entry == nullptr) {
    // A processed source that failed for the current inputs is not tried again: say why.
    const RuntimePreviewState& state = preview_state(service);
    const auto failed = state.processed_source_row_failures.find(row.id);
    // Recomputed so that a failure left from earlier settings is not shown for the present ones;
    // without a match the answer is that the source is still preparing.
    const std::string current = processed_source_cache_path(service, row, meta);
    if (failed != state.processed_source_row_failures.end() && !current.empty() &&
        failed->second.path == current && !failed->second.error.empty()) {
      source.error = failed->second.error;
    } else {
      source.error = "Processed RIP source is still preparing. Wait for the preview to finish.";
    }
    return source;
  }
  const CropRect crop = processed_source_crop(
      service, row.id, meta, {meta.crop.x, meta.crop.y, meta.crop.width, meta.crop.height},
      *entry);
  source.path = entry->file_path;
  // The processed file holds just the one page that was rendered, so the row's own page index must
  // not be carried over.
  source.page_index = 0;
  source.page_count = 1;
  source.crop_x = static_cast<std::int32_t>(crop.x);
  source.crop_y = static_cast<std::int32_t>(crop.y);
  source.crop_width = static_cast<std::int32_t>(crop.width);
  source.crop_height = static_cast<std::int32_t>(crop.height);
  source.uses_ai_upscale = input.ai_used;
  source.uses_processed_source = true;
  return source;
}

// An empty optional says the entry does not take the processed route at all, whereas a result with
// an error says it does but is not ready. Callers have to keep the two apart.
std::optional<RipSourceResolution> resolve_processed_rip_source_for_entry(
    ProductQtRuntimeService& service, const qtui::PreparationRow& row,
    const std::string& entry_row_id) {
  const RuntimeFilePreviewMeta* found = file_preview_meta_for_row(service, row);
  // Rows with extra channels are turned away here whatever effects are switched on.
  if (found == nullptr || !found->loaded || found->has_extra_channels || entry_row_id.empty()) {
    return std::nullopt;
  }
  // One of the three effects must be on for the entry row. An AI upscale alone does not bring an
  // entry onto this route.
  if (!row_in_preview_set(service, kBackgroundRemovalRows, entry_row_id) &&
      !row_in_preview_set(service, kHalftoneRows, entry_row_id) &&
      !row_in_preview_set(service, kKnockoutRows, entry_row_id)) {
    return std::nullopt;
  }
  // The processed state (effects, AI upscale, cache entry) is the entry row's.
  qtui::PreparationRow keyed = row;
  // Only the id is replaced. The file and metadata stay those of the row passed in, while every
  // look-up by id below finds the entry row's state.
  keyed.id = entry_row_id;
  const RuntimeFilePreviewMeta meta = *found;
  return resolve_processed_rip_source(service, keyed, meta);
}

// False with an empty error means not ready yet, and false with a text means the member cannot be
// used as it is. The checks run from cheap to costly: effects, need, metadata, pixels, and last
// the crop.
bool nest_member_processed_source_ready(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& member, bool needs_pixels,
                                        std::string& error) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  if (!hooks.row_has_processed_effects(service, member.id)) return true;
  // A member that is not in the service's rows has no active processed crop here, and the hook is
  // not asked about it.
  const bool crop_active = service.find_row(member.id) != nullptr &&
                           hooks.processed_crop_active_for_row(service, member.id);
  // Without an active crop the processed pixels do not alter the member's outline, so a caller
  // that does not need them can go on before they exist.
  if (!needs_pixels && !crop_active) return true;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, member);
  if (meta == nullptr || !meta->loaded) {
    error = member.title.empty()
                ? std::string("Processed nesting source metadata is missing.")
                : member.title + ": processed nesting source metadata is missing.";
    return false;
  }
  if (!hooks.ensure_authoritative_processed_source_ready_for_row(service, member.id, error)) {
    return false;
  }
  const std::optional<ProcessedSourceCropView> entry =
      hooks.find_cached_processed_source(service, member.id);
  if (!entry) return false;
  if (!crop_active) return true;
  // The source may have been finished before the crop was switched on, in which case the
  // completion did not apply an analysis. The cached entry has the rectangle, so it is applied now
  // without processing the pixels again.
  if (preview_state(service).auto_crop_analysed.count(member.id) == 0) {
    (void)service.apply_auto_crop_analysis(member.id, auto_crop_analysis_of(*entry));
  }
  std::string message;
  if (auto_crop_ready_for_row(service, member.id, message)) return true;
  error = message;
  return false;
}

// ---- processed previews ------------------------------------------------------------------

bool register_processed_preview_task(ProductQtRuntimeService& service, const std::string& key,
                                     const std::string& row_id,
                                     std::future<RuntimeProcessedPreviewCompletion> future) {
  RuntimePreviewState& state = preview_state(service);
  if (key.empty() || row_id.empty() || state.processed_preview_tasks.count(key) != 0) return false;
  state.processed_preview_tasks.emplace(key, ProcessedPreviewTask{row_id, std::move(future)});
  return true;
}

void remember_row_cache_file(ProductQtRuntimeService& service, const std::string& row_id,
                             const std::string& path) {
  // Only paths that pass the cache file check are listed, because everything in this list can
  // later be queued for deletion.
  if (row_id.empty() || path.empty() || !is_cache_png_path(path)) return;
  RuntimePreviewState& state = preview_state(service);
  state.runtime_cache_files[row_id].insert(path);
  state.cache_cleanup.spare(path);  // a removal's deletion still to come leaves it
}

void store_processed_preview(ProductQtRuntimeService& service, const std::string& row_id,
                             const std::string& key, const qtui::PreviewImage& image,
                             const std::optional<ProcessedCropCacheEntry>& crop) {
  if (row_id.empty()) return;
  // Builds a fresh entry and replaces the row's old one entirely. A caller that passes no crop
  // therefore drops the crop stored before.
  ProcessedCropCacheEntry entry;
  entry.key = key;
  entry.image = image;
  if (crop) {
    entry.crop = crop->crop;
    entry.image_width = crop->image_width;
    entry.image_height = crop->image_height;
    // All four sizes must be non-zero; a rectangle without the image size it refers to could not
    // be scaled.
    entry.has_crop = entry.crop.width != 0 && entry.crop.height != 0 && entry.image_width != 0 &&
                     entry.image_height != 0;
  }
  preview_state(service).processed_crop_cache[row_id] = std::move(entry);
}

// The key has to match exactly, so an image made with other effects is never returned. The pointer
// leads into the cache and ends with the next store for this row.
const qtui::PreviewImage* processed_crop_cache_matches(ProductQtRuntimeService& service,
                                                       const std::string& row_id,
                                                       const std::string& key) {
  RuntimePreviewState& state = preview_state(service);
  const auto it = state.processed_crop_cache.find(row_id);
  if (it == state.processed_crop_cache.end() || it->second.key != key ||
      !it->second.image.is_valid()) {
    return nullptr;
  }
  return &it->second.image;
}

// Returns the best picture available now and never waits: the finished image for this key, else
// the remembered one, else the unprocessed base while a worker makes the real one. The completion
// step stores the result and rebuilds the preview, and the next call then finds it.
qtui::PreviewImage processed_detail_preview_for_row(ProductQtRuntimeService& service,
                                                    const qtui::PreparationRow& row,
                                                    const RuntimeFilePreviewMeta& meta) {
  RuntimePreviewState& state = preview_state(service);
  const bool processed = row_has_processed_effects(service, row);
  // Rows without effects use the empty key, so their stored picture cannot be taken for a
  // processed one.
  const std::string key = processed ? processed_cache_key_for_row(service, row, meta, true) : "";
  if (processed) {
    const auto cached = state.processed_preview_images.find(key);
    if (cached != state.processed_preview_images.end() && cached->second.is_valid()) {
      const qtui::PreviewImage image = cached->second;
      std::optional<ProcessedCropCacheEntry> crop;
      // Storing replaces the whole entry, so the crop found earlier for the same key is picked up
      // first and handed back in.
      if (const auto old = state.processed_crop_cache.find(row.id);
          old != state.processed_crop_cache.end() && old->second.key == key) {
        crop = old->second;
      }
      store_processed_preview(service, row.id, key, image, crop);
      return image;
    }
  }
  // A finished upscale comes before the detail preview, since the RIP takes its pixels from the
  // upscale as well.
  qtui::PreviewImage base = ai_upscale_result_image_for_row(service, row.id);
  if (!base.is_valid()) base = detail_preview_for_row(service, row, meta);
  if (base.is_valid() && !processed) {
    store_processed_preview(service, row.id, "", base, std::nullopt);
    return base;
  }
  if (base.is_valid()) {
    // A key that failed is not started again. Without this test each repaint would submit the same
    // failing work.
    if (service.processed_source_failures.count(key) == 0) {
      const std::string cache_path = processed_preview_cache_path_for_row(service, row, meta, true);
      remember_row_cache_file(service, row.id, cache_path);
      // Repeated calls while the worker runs find its key here and do not submit a second task
      // that writes the same file.
      if (state.processed_preview_tasks.count(key) == 0) {
        try {
          const RuntimePreviewEffectSettings effects =
              preview_effect_settings_for_row(service, row.id);
          const bool background_on = row_in_preview_set(service, kBackgroundRemovalRows, row.id);
          const bool knockout_on = row_in_preview_set(service, kKnockoutRows, row.id);
          const bool halftone_on = row_in_preview_set(service, kHalftoneRows, row.id);
          // Captures by value, since the row, the base image and the settings can change or go
          // away before the worker gets its turn.
          auto future =
              service.detail_preview_pool.submit([row_id = row.id, base, effects, background_on,
                                                  knockout_on, halftone_on, cache_path] {
                RuntimeProcessedPreviewCompletion completion;
                {
                  ScopedWorkerThreadPriority priority;
                  completion = write_processed_preview_cache(row_id, base, effects, background_on,
                                                             knockout_on, halftone_on, cache_path);
                }
                schedule_main_window_refresh(75);
                return completion;
              });
          (void)register_processed_preview_task(service, key, row.id, std::move(future));
        } catch (const std::exception& e) {
          remember_processed_preview_failure_entry(
              service, key, row.id, std::string("Processed preview could not start: ") + e.what());
        } catch (...) {
          remember_processed_preview_failure_entry(service, key, row.id,
                                                   "Processed preview could not start.");
        }
      }
    }
    // Reached when the image is missing from the map by key but still held per row, for example
    // after clear_processed_preview_cache, which leaves the per-row store alone. Showing it avoids
    // a flash of the unprocessed picture.
    if (const qtui::PreviewImage* remembered = processed_crop_cache_matches(service, row.id, key)) {
      return *remembered;
    }
    return base;
  }
  if (processed) {
    if (const qtui::PreviewImage* remembered = processed_crop_cache_matches(service, row.id, key)) {
      return *remembered;
    }
    // The plain thumbnail is returned but not stored, so it cannot later pass for the processed
    // image of this key.
    return row.thumbnail;
  }
  store_processed_preview(service, row.id, "", row.thumbnail, std::nullopt);
  return row.thumbnail;
}

// Finished tasks leave the map before they are handled, as in apply_processed_source_completions.
// A result is stored only if the row's key, computed afresh, still equals the key the task was
// started with.
void apply_processed_preview_completions(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  std::vector<std::pair<std::string, ProcessedPreviewTask>> finished;
  for (auto it = state.processed_preview_tasks.begin();
       it != state.processed_preview_tasks.end();) {
    if (!it->second.future.valid() || future_ready(it->second.future)) {
      finished.emplace_back(it->first, std::move(it->second));
      it = state.processed_preview_tasks.erase(it);
    } else {
      ++it;
    }
  }
  // A set, so that a row with several finished tasks is refreshed once.
  std::set<std::string> refresh;
  bool changed = false;
  for (auto& [key, task] : finished) {
    RuntimeProcessedPreviewCompletion completion;
    // Registration does not test the future, so an invalid one can arrive here. Calling get() on
    // it is undefined, hence the separate branch.
    if (!task.future.valid()) {
      completion.error = "Processed preview task became invalid.";
    } else {
      try {
        completion = task.future.get();
      } catch (const std::exception& e) {
        completion = {};
        completion.error = std::string("Processed preview worker failed: ") + e.what();
      } catch (...) {
        completion = {};
        completion.error = "Processed preview worker failed unexpectedly.";
      }
    }
    const qtui::PreparationRow* row = service.find_row(task.row_id);
    const RuntimeFilePreviewMeta* meta =
        row == nullptr ? nullptr : file_preview_meta_for_row(service, *row);
    const bool current = row != nullptr && meta != nullptr && meta->loaded &&
                         processed_cache_key_for_row(service, *row, *meta, true) == key;
    if (!current) {
      // The file is removed only if the worker wrote it, and then only if no row lists it any
      // more.
      if (completion.cache_written) {
        remove_unlisted_cache_file(state, completion.cache_path,
                                   "stale processed preview completion");
      }
      // The row still exists but wants another picture, so its state is refreshed even though this
      // result is thrown away.
      if (row != nullptr) refresh.insert(task.row_id);
      continue;
    }
    (void)say_removal_left_almost_nothing(service, task.row_id, completion.kept_share);
    if (completion.ok && completion.image.is_valid()) {
      service.processed_source_failures.erase(key);
      ProcessedCropCacheEntry crop;
      crop.crop = completion.crop;
      // The image has signed sizes. Clamping at zero keeps a negative one from becoming a huge
      // unsigned number, and a zero size then leaves has_crop false.
      crop.image_width = static_cast<std::uint32_t>(std::max(0, completion.image.width));
      crop.image_height = static_cast<std::uint32_t>(std::max(0, completion.image.height));
      store_processed_preview(service, task.row_id, key, completion.image, crop);
      // Kept by key as well as by row: when the operator returns to earlier settings, the image is
      // found here though the per-row entry has moved on.
      state.processed_preview_images[key] = completion.image;
      refresh.insert(task.row_id);
    } else if (completion.kept_share < kRemovalLeftAlmostNothing) {
      // Said above in the operator's words: remembered as said, not said again as a failure.
      remember_processed_preview_failure_entry(
          service, key, task.row_id,
          removal_left_almost_nothing_text(service, task.row_id, completion.kept_share));
      // Must follow the call that records the failure, as that call writes the entry this flag
      // belongs to.
      service.processed_source_failures[key].handled = true;
    } else {
      remember_processed_preview_failure_entry(
          service, key, task.row_id,
          completion.error.empty() ? "Processed preview did not produce valid pixels."
                                   : completion.error);
    }
    changed = true;
  }
  // Runs after the loop, so each row's state is worked out from the final caches and not halfway
  // through the batch.
  for (const std::string& id : refresh) refresh_row_processed_state(service, id);
  if (changed || !refresh.empty()) service.hooks().rebuild_preview(service);
}

// Returns true while a row with effects has neither a valid image in memory nor a remembered
// failure for its current key, that is, while its preview is still to come. A finished image, a
// failure, a row without effects and unloaded metadata all give false.
bool processed_preview_cached_for_row(ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr || !row_has_processed_effects(service, *row)) return false;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded) return false;
  const std::string key = processed_cache_key_for_row(service, *row, *meta, true);
  const RuntimePreviewState& state = preview_state(service);
  const auto it = state.processed_preview_images.find(key);
  const bool have = it != state.processed_preview_images.end() && it->second.is_valid();
  return !have && service.processed_source_failures.count(key) == 0;
}

// Applies the effects on the calling thread, which the small size of a thumbnail allows, and
// remembers the result.
qtui::PreviewImage processed_thumbnail_for_row(ProductQtRuntimeService& service,
                                               const std::string& row_id,
                                               const qtui::PreviewImage& thumbnail) {
  if (!thumbnail.is_valid()) return {};
  RuntimePreviewState& state = preview_state(service);
  // Row r7 with signature 42 and a 160 by 120 thumbnail gets the key r7, 42 and 160x120, parted by
  // newlines. New effects or a new thumbnail size therefore miss the cache; a thumbnail of the
  // same size with other pixels does not.
  const std::string key =
      row_id + "\n" + std::to_string(processed_effects_signature(service, row_id, true)) + "\n" +
      std::to_string(thumbnail.width) + "x" + std::to_string(thumbnail.height);
  if (const auto it = state.processed_thumbnails.find(key);
      it != state.processed_thumbnails.end()) {
    // Returned even when the stored image is not valid, so effects that gave no image are not
    // computed again on each call.
    return it->second;
  }
  qtui::PreviewImage image = apply_row_effects_to_preview(service, row_id, thumbnail);
  // One entry per row: older signatures of the row go.
  for (auto it = state.processed_thumbnails.begin(); it != state.processed_thumbnails.end();) {
    // rfind with position 0 tests only the start of the key. The newline in the prefix keeps row
    // r1 from removing the entries of row r10.
    it = it->first.rfind(row_id + "\n", 0) == 0 ? state.processed_thumbnails.erase(it)
                                                : std::next(it);
  }
  state.processed_thumbnails[key] = image;
  return image;
}

// Tries the pictures in order of closeness to the print: the thumbnail of the processed source,
// the scaled-down upscale, then the row's thumbnail with effects applied. An empty optional says
// the row has no effects and the caller should use its ordinary picture.
std::optional<qtui::PreviewImage> processed_row_preview_image(ProductQtRuntimeService& service,
                                                              const qtui::PreparationRow& row) {
  if (!row_has_processed_effects(service, row)) return std::nullopt;
  if (const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
      meta != nullptr && meta->loaded) {
    const RuntimeFilePreviewMeta meta_copy = *meta;
    if (const ProcessedSourceCacheEntry* entry =
            find_cached_processed_source(service, row, meta_copy);
        entry != nullptr && entry->preview.is_valid()) {
      return entry->preview;
    }
  }
  const qtui::PreviewImage upscaled = ai_upscale_result_image_for_row(service, row.id);
  if (upscaled.is_valid()) {
    qtui::PreviewImage small = downscale_preview_image(upscaled);
    if (small.is_valid()) return small;
  }
  if (row.thumbnail.is_valid()) return processed_thumbnail_for_row(service, row.id, row.thumbnail);
  // An optional holding an empty image, not an empty optional: the row does have effects, but
  // there is no picture to show yet.
  return make_preview_image(0, 0, nullptr);
}

// ---- the preview cache and cache files ---------------------------------------------------

void clear_processed_preview_cache(ProductQtRuntimeService& service) {
  // Forgetting the failures is what lets failed rows be tried again. Running tasks, the per-row
  // images and the finished processed sources stay as they are.
  service.processed_source_failures.clear();
  if (!service.previews) return;
  service.previews->processed_preview_images.clear();
  service.previews->processed_source_row_failures.clear();
}

// Moves the files of the removed rows into a batch, leaving out those that remaining rows still
// list. With row A listing p1 and p2 and row C listing p2, removing A queues only p1. Source paths
// are filtered in the same way, by their key against kept_sources.
void queue_runtime_disk_cache_cleanup(ProductQtRuntimeService& service,
                                      const std::set<std::string>& removed_ids,
                                      const std::map<std::string, std::string>& removed_sources,
                                      const std::set<std::string>& kept_sources,
                                      const std::string& context) {
  RuntimePreviewState& state = preview_state(service);
  RuntimeCacheCleanupBatch batch;
  batch.context = context;
  // Hashed: the cache paths of a nest share long beginnings, which ordered sets compare again
  // at every step of every look-up.
  std::unordered_set<std::string> candidates;
  for (const std::string& id : removed_ids) {
    const auto it = state.runtime_cache_files.find(id);
    if (it == state.runtime_cache_files.end()) continue;
    std::set<std::string>& files = it->second;
    while (!files.empty()) candidates.insert(std::move(files.extract(files.begin()).value()));
    // The removed rows must be gone from the map before the remaining lists are gathered below, or
    // their own entries would count as still in use.
    state.runtime_cache_files.erase(it);
  }
  if (!candidates.empty()) {
    // What the remaining rows list, gathered once: a look through every row's files for each
    // candidate grew with the square of a nest's size.
    std::unordered_set<std::string_view> listed;
    // The views point at strings inside these sets, so the sets must not change until the batch
    // has been filled.
    for (const auto& [id, paths] : state.runtime_cache_files) {
      for (const std::string& path : paths) {
        if (candidates.count(path) != 0) listed.insert(path);
      }
    }
    for (const std::string& path : candidates) {
      if (listed.count(path) == 0) batch.files.push_back(path);
    }
  }
  for (const auto& [key, source_path] : removed_sources) {
    if (kept_sources.count(key) == 0) batch.sources.emplace(key, source_path);
  }
  // The batch owns its strings, so it no longer depends on the state. A file that a row lists
  // again before its deletion is held back through spare() in remember_row_cache_file.
  state.cache_cleanup.submit(std::move(batch));
}

void cleanup_runtime_disk_cache(ProductQtRuntimeService& service,
                                const std::set<std::string>& removed_ids,
                                const std::map<std::string, std::string>& removed_sources,
                                const std::set<std::string>& kept_sources,
                                const std::string& context) {
  // The blocking form: queues the same batch and returns after the wait, for callers that need the
  // deletions done before they go on.
  queue_runtime_disk_cache_cleanup(service, removed_ids, removed_sources, kept_sources, context);
  wait_for_runtime_disk_cache_cleanup(service);
}

void wait_for_runtime_disk_cache_cleanup(ProductQtRuntimeService& service) {
  // Without preview state nothing was ever queued, and the test avoids creating that state just to
  // wait on it.
  if (service.previews) service.previews->cache_cleanup.wait();
}

// Drops what is held in memory for one row. Erasing a task discards its future, so a late result
// is never applied, though the worker itself is not told to stop. The list of cache files is left
// untouched, because queue_runtime_disk_cache_cleanup still needs it to find the row's files.
void forget_processed_row_state(ProductQtRuntimeService& service, const std::string& row_id) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  state.processed_crop_cache.erase(row_id);
  state.processed_source_tasks.erase(row_id);
  state.processed_source_cache.erase(row_id);
  state.processed_source_row_failures.erase(row_id);
  for (auto it = state.processed_preview_tasks.begin();
       it != state.processed_preview_tasks.end();) {
    // These tasks are keyed by preview key, so the row's own have to be found by the row id stored
    // in each.
    it = it->second.row_id == row_id ? state.processed_preview_tasks.erase(it) : std::next(it);
  }
  erase_row_images(state.processed_thumbnails, row_id);
}

void erase_row_images(PreviewImageCache& cache, const std::string& row_id) {
  // Keys start with "<row id>\n", so a row's images lie together: removing a nest's thousands
  // of rows never walks the whole cache once per row.
  const std::string prefix = row_id + "\n";
  // Starts at the first key not less than the prefix and stops at the first that does not begin
  // with it. This relies on the cache being ordered by key, and on erase returning the next
  // position.
  for (auto it = cache.lower_bound(prefix);
       it != cache.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = cache.erase(it);
  }
}

}  // namespace ryn::gui::runtime
