/*
 * Switches a row's AI-upscaled preview on and off and brings the result of the background run back
 * into the service. A toggle turns off a row that is on or running, loads the picture from the
 * disk cache, or starts one std::async task, kept by row id in the preview state until
 * apply_ai_upscale_completions collects it. The worker gets copies and a shared cancel flag, and
 * only the collecting call writes its result into service.ai_upscale_results. Each start and each
 * turn-off raises the row's generation, and a completion carrying another number is dropped, so a
 * late result cannot bring back a preview that was switched off. The row's entry in the
 * kAiUpscaleRows set is changed along with its enabled flag.
 */
#include "runtime/previews/ai_upscale_preview.h"

#include <chrono>
#include <utility>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "ai/onnx_session_cache.h"
#include "ai/realesrgan_runtime.h"
#include "core/file_time.h"
#include "core/logger.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/processed_sources.h"
#include "runtime/previews/raster_preview.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kCancelled = "AI upscale cancelled.";
constexpr const char* kBusy = "AI upscale is still finishing for this print.";

// Assigned to a row's state wherever its upscaled picture has to go.
qtui::PreviewImage empty_image() { return make_preview_image(0, 0, nullptr); }

// A zero wait polls without blocking the caller. valid() is tested first because waiting on a
// future without a shared state is undefined.
template <class T>
bool future_ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The log line carries its level prefix, while the status line gets the bare text.
void warn_status(ProductQtRuntimeService& service, const std::string& line,
                 const std::string& status) {
  service.runtime_state.append_log_line(line);
  set_runtime_status_text(service.runtime_state, status);
}

// The decision input of a row (forced); none without loaded, usable metadata.
std::optional<AiUpscaleDecisionInput> decision_input(ProductQtRuntimeService& service,
                                                     const qtui::PreparationRow& row,
                                                     const RuntimeFilePreviewMeta& meta) {
  AiUpscaleDecisionInput input;
  input.settings = ai_upscale_only_image_processing_settings(service.image_processing);
  input.source_width_px = meta.pixel_width;
  input.source_height_px = meta.pixel_height;
  const auto [w, h] = print_size_in_for_row(service, row);
  input.print_width_in = w;
  input.print_height_in = h;
  // The wanted test and the toggle both build their input here, so they put the same question to
  // decide_ai_upscale for a row.
  input.forced = true;
  return input;
}

// A path counts as in use when any row's result names it or any row's remembered cache files hold
// it. The cache key has no row id in it, so two rows with the same source, print size and settings
// can share one file, and removing it for one row would take it from the other.
bool cache_file_referenced(const ProductQtRuntimeService& service, const std::string& path) {
  for (const auto& [id, state] : service.ai_upscale_results) {
    if (state.output_path == path) return true;
  }
  if (service.previews) {
    for (const auto& [id, paths] : service.previews->runtime_cache_files) {
      if (paths.count(path) != 0) return true;
    }
  }
  return false;
}

// The upscaler's "not found" text names its file and the variable that points at it, for whoever
// installs it; the operator who clicked AI is told what it means for the picture.
std::string with_operator_meaning(const std::string& message) {
  // Only a message containing the upscaler's marker text gets the addition; any other comes back
  // unchanged.
  if (message.find(kRealEsrganNotFound) == std::string::npos) return message;
  return message +
         " AI upscale is not installed on this computer: the preview and the RIP use the "
         "picture's own pixels.";
}

// Takes back what a started toggle set, and gives the same message to the state, the log, the
// status line and the returned result. It may also be called before the row was marked as on,
// since every step holds for a row that is off.
qtui::CommandResult fail_ai_upscale_preview(ProductQtRuntimeService& service,
                                            const std::string& row_id,
                                            RuntimeAiUpscalePreviewState& state,
                                            const std::string& reason, const std::string& code) {
  const std::string message = with_operator_meaning(reason);
  // Raised here too, so that a failed start leaves no number behind that a completion could match:
  // a start that made it 5 and then failed leaves 6.
  ++state.generation;
  state.enabled = false;
  state.running = false;
  state.error = message;
  state.output_path.clear();
  state.image = empty_image();
  service.preview_effect_rows[kAiUpscaleRows].erase(row_id);
  clear_processed_preview_cache(service);
  rescale_row_background_hints(service, row_id);
  warn_status(service, "[WARN] AI upscale preview: " + message, message);
  request_main_window_refresh();
  return make_failed_result(code, message);
}

}  // namespace

// Runs on the task's thread for a new upscale and on the caller's thread for a cached one. On a
// miss the runner is asked to write output_path; on a hit the file is only read. Failures,
// cancellation and exceptions from the run come back inside the completion, whose ok is set only
// once a valid picture was rendered.
RuntimeAiUpscaleCompletion run_ai_upscale_preview_task(
    std::string source_path, std::string output_path, ImageProcessingSettings settings,
    std::uint32_t source_width_px, std::uint32_t source_height_px, std::string model,
    std::int32_t scale, std::uint64_t generation, bool from_cache,
    std::shared_ptr<std::atomic<bool>> cancel,
    const std::function<AiUpscaleResult(const AiUpscaleRequest&)>& run) {
  RuntimeAiUpscaleCompletion completion;
  // Filled in before the try block, so that a completion made from an exception still carries the
  // number that apply_ai_upscale_completions compares.
  completion.generation = generation;
  completion.output_path = output_path;
  completion.from_cache = from_cache;
  // The flag may be null, as in the cached load, and then the run counts as not cancelled.
  const auto cancelled = [&cancel] { return cancel && cancel->load(); };
  try {
    if (cancelled()) {
      completion.cancelled = true;
      completion.error = kCancelled;
      return completion;
    }
    if (!from_cache) {
      clear_onnx_session_cache("before runtime AI upscale preview run");
      AiUpscaleRequest request;
      request.source_path = source_path;
      request.output_path = output_path;
      request.settings = settings;
      request.model = model;
      request.source_width_px = source_width_px;
      request.source_height_px = source_height_px;
      request.scale = scale;
      request.runtime = find_realesrgan_runtime();
      // Captures the shared pointer by value, so the flag lives as long as the request or any copy
      // of this function.
      request.is_cancelled = [cancel] { return cancel && cancel->load(); };
      // An empty run function means the program's own upscaler; a test can set its own runner in
      // the preview state.
      completion.result = run ? run(request) : run_ai_upscale(request);
      if (!completion.result.ok) {
        completion.cancelled = completion.result.cancelled;
        // Cancellation comes first, then the runner's own text, then a general one, so a failure
        // here never has an empty message.
        completion.error = completion.result.cancelled        ? std::string(kCancelled)
                           : !completion.result.error.empty() ? completion.result.error
                                                              : "AI upscale failed.";
        return completion;
      }
    } else {
      completion.result.ok = true;
    }
    // Catches a cancel that arrived while the upscaler was finishing, before time goes into
    // rendering. The output file is left where it is; completion.ok stays false although result.ok
    // may be true.
    if (cancelled()) {
      completion.cancelled = true;
      completion.error = kCancelled;
      return completion;
    }
    // The picture is read back from the file in both cases, so a new result and a cached one go
    // through the same rendering.
    const RuntimeFileThumbnail rendered =
        render_raster_preview(output_path, 0, 4096, 64000000, 16384, "detail preview");
    if (rendered.image.is_valid()) {
      completion.image = rendered.image;
      completion.ok = true;
    } else {
      completion.error =
          rendered.error.empty() ? "cannot render AI-upscaled preview" : rendered.error;
    }
  } catch (const std::exception& e) {
    completion.error = e.what();
  } catch (...) {
    completion.error = "unknown AI upscale preview error";
  }
  return completion;
}

// Tells whether the row would be upscaled, without changing its state. Rows without loaded
// metadata, with extra channels, of source kind 3 or with a zero pixel side are refused before the
// decision is asked.
bool ai_upscale_wanted_for_row(ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded || meta->source_kind == 3 || meta->has_extra_channels ||
      meta->pixel_width == 0 || meta->pixel_height == 0) {
    return false;
  }
  const auto [w, h] = print_size_in_for_row(service, *row);
  // Written as a negated comparison so that a NaN print size is refused along with zero and
  // negative ones.
  if (!(w > 0.0f) || !(h > 0.0f)) return false;
  const qtui::PreparationRow row_copy = *row;
  const RuntimeFilePreviewMeta meta_copy = *meta;
  return decide_ai_upscale(*decision_input(service, row_copy, meta_copy)).upscale;
}

// Only raises the flag: the task stays in the map and the row's state stays as running until
// apply_ai_upscale_completions collects the end of it. True means a task was found, which may
// already have finished.
bool cancel_ai_upscale_task(ProductQtRuntimeService& service, const std::string& row_id) {
  if (!service.previews) return false;
  const auto it = service.previews->ai_upscale_tasks.find(row_id);
  if (it == service.previews->ai_upscale_tasks.end()) return false;
  if (it->second.cancel_flag) it->second.cancel_flag->store(true);
  return true;
}

// Counts finished tasks that have not been collected yet as well as running ones.
std::size_t ai_upscale_task_count(ProductQtRuntimeService& service) {
  return service.previews ? service.previews->ai_upscale_tasks.size() : 0;
}

// The row counts as on when either the effect set or its state says so, including while the task
// runs.
AiUpscaleRipState ai_upscale_rip_state_for_row(const ProductQtRuntimeService& service,
                                               const std::string& row_id) {
  AiUpscaleRipState rip;
  rip.on = service.preview_effect_rows[kAiUpscaleRows].count(row_id) != 0;
  const auto it = service.ai_upscale_results.find(row_id);
  if (it == service.ai_upscale_results.end()) return rip;
  const RuntimeAiUpscalePreviewState& state = it->second;
  rip.on = rip.on || state.enabled || state.running;
  rip.running = state.running;
  // The path is given only once the picture is complete. While a task runs, state.output_path
  // already names the file being made, and handing that on could give the RIP a partial file.
  if (state.enabled && !state.running && state.image.is_valid()) rip.output_path = state.output_path;
  return rip;
}

namespace {

// The switch going off: a running task is cancelled and the row's upscaled preview forgotten.
qtui::CommandResult turn_ai_upscale_preview_off(ProductQtRuntimeService& service,
                                                const std::string& row_id,
                                                RuntimeAiUpscalePreviewState& state) {
  RuntimePreviewState& previews = preview_state(service);
  // Read before the reset below, because the final message depends on it.
  const bool was_running = state.running;
  // Makes the cancelled task's result stale: a task started at generation 1 still returns 1, the
  // state now holds 2, and the completion is skipped.
  ++state.generation;
  state.enabled = false;
  state.running = false;
  state.error.clear();
  state.output_path.clear();
  state.image = empty_image();
  service.preview_effect_rows[kAiUpscaleRows].erase(row_id);
  if (const auto task = previews.ai_upscale_tasks.find(row_id);
      task != previews.ai_upscale_tasks.end()) {
    if (task->second.cancel_flag) task->second.cancel_flag->store(true);
    // Only a finished task is erased here. Destroying the future of a running std::async task
    // waits for its thread, which would hold up the caller, so a running one stays in the map to
    // be collected later.
    if (future_ready(task->second.future)) previews.ai_upscale_tasks.erase(task);
  }
  clear_processed_preview_cache(service);
  rescale_row_background_hints(service, row_id);
  service.hooks().rebuild_preview(service);
  return report_command_success(
      service.runtime_state,
      was_running ? "AI upscale preview cancelled." : "AI-upscaled preview disabled.",
      "product_gui_runtime.preview_ai");
}

// The upscaled preview already in the cache: loaded at once, no task.
qtui::CommandResult load_cached_ai_upscale_preview(ProductQtRuntimeService& service,
                                                   const std::string& row_id,
                                                   RuntimeAiUpscalePreviewState& state,
                                                   const std::string& source,
                                                   const std::string& cache_path,
                                                   const ImageProcessingSettings& settings,
                                                   const RuntimeFilePreviewMeta& meta,
                                                   const AiUpscaleOutputPlan& plan) {
  RuntimePreviewState& previews = preview_state(service);
  // With from_cache set the upscaler is not run, only the rendering, and it is done before this
  // returns. The null flag means that it cannot be cancelled.
  RuntimeAiUpscaleCompletion completion = run_ai_upscale_preview_task(
      source, cache_path, settings, meta.pixel_width, meta.pixel_height, plan.model,
      plan.scale, state.generation, true, nullptr, previews.ai_upscale_run);
  state.running = false;
  state.output_path = completion.output_path;
  if (completion.ok && completion.image.is_valid()) {
    state.image = completion.image;
    state.error.clear();
    rescale_row_background_hints(service, row_id);
    service.runtime_state.append_log_line("[OK] AI upscale preview loaded from cache: " +
                                          state.output_path);
    set_runtime_status_text(service.runtime_state, "AI-upscaled preview loaded from cache.");
    service.hooks().rebuild_preview(service);
    return report_command_success(service.runtime_state, "AI-upscaled preview loaded from cache.",
                                  "product_gui_runtime.preview_ai");
  }
  // No task holds this generation, so it need not be raised. The output path stays in the state,
  // but ai_upscale_rip_state_for_row does not give it out while enabled is false.
  state.enabled = false;
  state.error = completion.error.empty() ? "cannot render AI-upscaled preview" : completion.error;
  service.preview_effect_rows[kAiUpscaleRows].erase(row_id);
  rescale_row_background_hints(service, row_id);
  warn_status(service, "[WARN] " + state.error, state.error);
  service.hooks().rebuild_preview(service);
  return make_failed_result("product_gui_runtime.preview_ai_cache", state.error);
}

}  // namespace

// The order matters: the checks up to the decision come before the row is marked as on, and those
// after it switch the row back off when they fail. A success result means switched off, loaded
// from the cache, or started; the end of a started run is reported by
// apply_ai_upscale_completions.
qtui::CommandResult toggle_ai_upscale_preview_for_row(ProductQtRuntimeService& service,
                                                      const std::string& row_id) {
  const qtui::PreparationRow* found = service.find_row(row_id);
  const RuntimeFilePreviewMeta* found_meta =
      found == nullptr ? nullptr : file_preview_meta_for_row(service, *found);
  // Returns before the state lookup below, so a missing row gets no entry in the results.
  if (found_meta == nullptr || !found_meta->loaded) {
    return make_failed_result("product_gui_runtime.preview_ai_target_missing",
                              "AI upscale target row is missing or has no metadata.");
  }
  // Copies, because the calls below are handed the service to change, while these pointers reach
  // into data it looks up.
  const qtui::PreparationRow row = *found;
  const RuntimeFilePreviewMeta meta = *found_meta;
  if (meta.has_extra_channels) {
    invalidate_row_preview_state(service, row_id);
    return make_failed_result("product_gui_runtime.preview_ai_multichannel_unsupported",
                              "AI upscale preview is disabled for spot or extra-channel files.");
  }
  RuntimePreviewState& previews = preview_state(service);
  // Makes the entry at the row's first toggle. The helpers below work on this reference, so the
  // entry must stay in the map until they return.
  RuntimeAiUpscalePreviewState& state = service.ai_upscale_results[row_id];
  // A running row counts as on, so a second click cancels. This comes before the update block,
  // which therefore stops only a start, not a turn-off.
  if (state.enabled || state.running) {
    return turn_ai_upscale_preview_off(service, row_id, state);
  }
  if (previews.mandatory_update_block) {
    if (std::optional<qtui::CommandResult> blocked =
            previews.mandatory_update_block("AI upscale")) {
      return *blocked;
    }
  }
  if (const auto task = previews.ai_upscale_tasks.find(row_id);
      task != previews.ai_upscale_tasks.end()) {
    // A task left over from a turn-off may still be winding down. Starting another now would
    // replace its future in the map and wait for the old thread, so the start is refused until
    // that one ends. A finished leftover is dropped with its result, which is stale by its
    // generation.
    if (!future_ready(task->second.future) && task->second.future.valid()) {
      warn_status(service, std::string("[WARN] AI upscale preview: ") + kBusy, kBusy);
      request_main_window_refresh();
      return make_failed_result("product_gui_runtime.preview_ai_busy", kBusy);
    }
    previews.ai_upscale_tasks.erase(task);
  }
  const AiUpscaleDecisionInput input = *decision_input(service, row, meta);
  const AiUpscaleDecision decision = decide_ai_upscale(input);
  // A row of source kind 3 is refused even when the decision favours upscaling; it then gets the
  // general text, since the decision has no reason against it.
  if (meta.source_kind == 3 || !decision.upscale) {
    return fail_ai_upscale_preview(
        service, row_id, state,
        decision.upscale ? std::string("AI upscale preview is unavailable.") : decision.reason,
        "product_gui_runtime.preview_ai_unavailable");
  }
  // Set ahead of the file and size checks, so the steps below that give up must go through a
  // helper that switches the row off again.
  ++state.generation;
  state.enabled = true;
  state.running = true;
  state.error.clear();
  state.output_path.clear();
  state.image = empty_image();
  service.preview_effect_rows[kAiUpscaleRows].insert(row_id);
  clear_processed_preview_cache(service);

  // Metadata without a source path falls back to the row's subtitle, which is then used as the
  // path.
  const std::string source = meta.source_path.empty() ? row.subtitle : meta.source_path;
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  // Size and write time go into the cache key, so that an edited source is told apart from the one
  // upscaled before, even under the same path.
  if (!file_size_and_write_time(source, size, write_time)) {
    return fail_ai_upscale_preview(service, row_id, state, "cannot read source file identity",
                                   "product_gui_runtime.preview_ai_source_identity");
  }
  const AiUpscaleOutputPlan plan =
      check_ai_upscale_output_size(meta.pixel_width, meta.pixel_height, 4, 4, 0, 0);
  if (!plan.ok) {
    return fail_ai_upscale_preview(
        service, row_id, state,
        plan.error.empty() ? std::string("AI upscale output is too large.") : plan.error,
        "product_gui_runtime.preview_ai_output_size");
  }
  // The print size is part of the key, so the same source at another print size has a key of its
  // own. Model and scale come from the plan, the same values the task is given.
  AiUpscaleCacheKey key;
  key.source_path = source;
  key.source_file_size = size;
  key.source_write_time = static_cast<std::uint64_t>(write_time);
  key.source_width_px = meta.pixel_width;
  key.source_height_px = meta.pixel_height;
  key.print_width_in = input.print_width_in;
  key.print_height_in = input.print_height_in;
  key.settings = input.settings;
  key.model = plan.model;
  key.scale = plan.scale;
  const std::string cache_path = ai_upscale_cache_path(key);
  remember_row_cache_file(service, row_id, cache_path);
  const bool hit = ai_upscale_cache_hit(cache_path);
  // Known before the file exists on a miss; state.running tells readers that it is not finished.
  state.output_path = cache_path;
  state.error.clear();
  state.image = empty_image();

  if (hit) {
    return load_cached_ai_upscale_preview(service, row_id, state, source, cache_path,
                                          input.settings, meta, plan);
  }

  // Without the upscaler the switch goes off at once, with the reason, rather than after a task
  // that cannot run (a test's own runner needs no upscaler).
  if (!previews.ai_upscale_run) {
    const RealEsrganRuntime runtime = find_realesrgan_runtime();
    if (!runtime.available) {
      service.hooks().rebuild_preview(service);
      return fail_ai_upscale_preview(
          service, row_id, state,
          runtime.error.empty() ? std::string("RealESRGAN runtime is not available.")
                                : runtime.error,
          "product_gui_runtime.preview_ai_runtime_missing");
    }
  }
  // Shared by the task record and the worker, so either may outlive the other without the flag
  // going away.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  RuntimeAiUpscaleTask task;
  task.row_id = row_id;
  task.generation = state.generation;
  task.cancel_flag = cancel;
  // The explicit async policy gives the task its own thread; a deferred one would never be
  // reported as ready by future_ready. Everything is captured by value, so the worker reads
  // neither the service nor the row's state.
  task.future = std::async(
      std::launch::async, [source, cache_path, settings = input.settings, w = meta.pixel_width,
                           h = meta.pixel_height, model = plan.model, scale = plan.scale,
                           generation = state.generation, cancel, run = previews.ai_upscale_run] {
        RuntimeAiUpscaleCompletion completion = run_ai_upscale_preview_task(
            source, cache_path, settings, w, h, model, scale, generation, false, cancel, run);
        // Asked for from the worker so that the finished run gets noticed without the operator
        // doing anything.
        schedule_main_window_refresh(75);
        return completion;
      });
  // Any earlier task of this row was erased above, so this assignment does not drop a running
  // future and wait for it.
  previews.ai_upscale_tasks[row_id] = std::move(task);
  service.hooks().rebuild_preview(service);
  return report_command_success(service.runtime_state, "AI upscale preview started.",
                                "product_gui_runtime.preview_ai");
}

// Collects without blocking: tasks still running stay in the map for a later call.
void apply_ai_upscale_completions(ProductQtRuntimeService& service) {
  if (!service.previews) return;
  RuntimePreviewState& previews = *service.previews;
  // Finished tasks are moved out first, so the map is not being walked while the hooks and helpers
  // below, which get the whole service, do their work.
  std::vector<RuntimeAiUpscaleTask> finished;
  for (auto it = previews.ai_upscale_tasks.begin(); it != previews.ai_upscale_tasks.end();) {
    if (future_ready(it->second.future)) {
      finished.push_back(std::move(it->second));
      it = previews.ai_upscale_tasks.erase(it);
    } else {
      ++it;
    }
  }
  for (RuntimeAiUpscaleTask& task : finished) {
    RuntimeAiUpscaleCompletion completion;
    try {
      completion = task.future.get();
    } catch (const std::exception& e) {
      // get() rethrows what escaped the worker. The number is taken from the task record, since a
      // completion without it would be dropped as stale and the row would stay marked as running.
      completion.generation = task.generation;
      completion.error = e.what();
    }
    // Tested before the state lookup, which would otherwise make an entry for a row that is gone.
    // The file of such a row is removed unless another row still refers to it.
    if (service.find_row(task.row_id) == nullptr) {
      if (!completion.output_path.empty() &&
          !cache_file_referenced(service, completion.output_path)) {
        std::string error;
        if (!remove_cache_file(completion.output_path, &error) && !error.empty()) {
          Logger::warn(
              "Runtime disk cache cleanup failed: context=stale AI upscale completion path=",
              completion.output_path, " error=", error);
        }
      }
      continue;
    }
    RuntimeAiUpscalePreviewState& state = service.ai_upscale_results[task.row_id];
    // Dropped without touching the state or the file, so a later toggle with the same key may find
    // the file in the cache.
    if (completion.generation != state.generation) continue;
    state.running = false;
    state.output_path = completion.output_path;
    if (!completion.ok || !completion.image.is_valid()) {
      state.enabled = false;
      state.error = completion.error.empty() ? "AI upscale failed." : completion.error;
      state.image = empty_image();
      service.preview_effect_rows[kAiUpscaleRows].erase(task.row_id);
      rescale_row_background_hints(service, task.row_id);
      // A cancellation gets here when cancel_ai_upscale_task raised the flag, since that leaves
      // the generation alone; it is logged as information, not as a warning. One made by the
      // switch was already skipped above.
      warn_status(service, (completion.cancelled ? "[INFO] " : "[WARN] ") + state.error,
                  state.error);
    } else {
      state.enabled = true;
      state.error.clear();
      state.image = completion.image;
      service.preview_effect_rows[kAiUpscaleRows].insert(task.row_id);
      rescale_row_background_hints(service, task.row_id);
      service.runtime_state.append_log_line(
          std::string("[OK] AI upscale preview ") +
          (completion.from_cache ? "loaded from cache: " : "completed: ") + state.output_path);
      set_runtime_status_text(service.runtime_state, completion.from_cache
                                                         ? "AI-upscaled preview loaded from cache."
                                                         : "AI upscale preview completed.");
    }
    // Done after success and failure alike, and only once the row's state is final, so that what
    // is rebuilt from it sees the new result.
    clear_processed_preview_cache(service);
    refresh_row_processed_state(service, task.row_id);
    service.hooks().rebuild_preview(service);
  }
}

}  // namespace ryn::gui::runtime
