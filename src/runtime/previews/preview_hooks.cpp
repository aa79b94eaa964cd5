/*
 * Connects the runtime service's virtual hooks to the free functions of the preview area. Many
 * hooks only forward; the others look up a row by id first, read a size from the shared state, or
 * walk that state to reset it, drop one row from it or move it to new row ids. The state sits in
 * service.previews, which can be null, with some result and settings maps kept on the service
 * itself. Requests go in through the enqueue, request and toggle hooks, and finished work is
 * brought in later by the apply, poll and drain hooks.
 */
#include "runtime/previews/preview_hooks.h"

#include <filesystem>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/row_state_rekey.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/ai_upscale_preview.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/metadata_probe.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_export.h"
#include "runtime/previews/processed_previews.h"

namespace ryn::gui::runtime {

// Resets the whole preview area for the service. Without preview state it returns at once, so the
// maps on the service itself (upscale results, source failures, effect rows and settings) are then
// left as they are too.
void RuntimePreviewHooks::clear_preview_state(ProductQtRuntimeService& service) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  // Every cancel flag is set before the task map is cleared. The clear waits for the tasks, so
  // raising the flags first lets them all wind down together instead of each one being waited for
  // at full length.
  for (auto& [id, task] : state.ai_upscale_tasks) {
    if (task.cancel_flag) task.cancel_flag->store(true);
  }
  // The entries stay in the map and are switched off in place, so an entry's generation count
  // carries on across the reset instead of starting again.
  for (auto& [id, upscale] : service.ai_upscale_results) {
    // An entry that is neither on nor running is skipped and keeps its generation, its error text
    // and its image.
    if (!upscale.enabled && !upscale.running) continue;
    // The generation moves on together with the switch to off, so a number noted before the reset
    // no longer equals the entry's. With generation 4 and running true, the entry ends at 5 with
    // both flags false.
    ++upscale.generation;
    upscale.enabled = upscale.running = false;
    upscale.output_path.clear();
    upscale.error.clear();
    // The image is replaced by one of size 0 by 0 without pixels, so the entry no longer holds on
    // to the upscaled picture.
    upscale.image = make_preview_image(0, 0, nullptr);
  }
  state.ai_upscale_tasks.clear();  // waits for the (cancelled) tasks
  state.auto_crop_results.clear();
  state.auto_crop_analysed.clear();
  state.auto_crop_requested.clear();
  state.auto_crop_failures.clear();
  state.auto_crop_queue.clear();
  state.auto_crop_pending.clear();
  state.file_previews.clear();  // waits for running tasks
  state.detail_previews.clear();
  state.detail_preview_cache.clear();
  state.preview_raster_reads.clear();
  state.preview_rasters.clear();
  state.nesting_preview.cancel();
  state.nesting_rebuild.reset();
  state.single_file_preview_sheets.clear();
  state.processed_preview_images.clear();
  state.processed_preview_tasks.clear();
  state.processed_crop_cache.clear();
  state.processed_source_tasks.clear();
  state.processed_source_cache.clear();
  state.processed_source_row_failures.clear();
  state.processed_thumbnails.clear();
  // From here on the cleared containers belong to the service, not to the preview state, so
  // clearing the state alone would leave them filled.
  service.processed_source_failures.clear();
  // The outer container keeps its size and only the inner lists are emptied, so code that picks
  // one of the lists by index still finds it.
  for (auto& rows : service.preview_effect_rows) rows.clear();
  service.preview_effect_settings.clear();
}

// The runtime:: qualifier matters here and in the other forwarders that share a name with their
// target. Inside the member function the bare name finds the member first, so the call would come
// back to this hook and recurse without end.
void RuntimePreviewHooks::apply_detail_preview_results(ProductQtRuntimeService& service) {
  runtime::apply_detail_preview_results(service);
}

void RuntimePreviewHooks::poll_nesting_preview_task(ProductQtRuntimeService& service) {
  runtime::poll_nesting_preview_task(service);
}

void RuntimePreviewHooks::rebuild_preview(ProductQtRuntimeService& service) {
  runtime::rebuild_preview(service);
}

// Adds two containers: with 2 detail previews and 1 raster read outstanding the answer is 3.
// Counting only the first would report no work while a raster read still waits to be collected.
std::size_t RuntimePreviewHooks::detail_preview_tasks(ProductQtRuntimeService& service) {
  // The preview rasters' reads are collected with the detail previews' results.
  const RuntimePreviewState& state = preview_state(service);
  return state.detail_previews.size() + state.preview_raster_reads.size();
}

bool RuntimePreviewHooks::nesting_preview_session_running(ProductQtRuntimeService& service) {
  return preview_state(service).nesting_preview.running();
}

// Tells whether a rebuild is stored for later, which is separate from a session that is running
// now; both can be asked independently.
bool RuntimePreviewHooks::nesting_preview_queued(ProductQtRuntimeService& service) {
  return preview_state(service).nesting_rebuild.has_value();
}

// Narrower than clear_preview_state: the detail images are dropped here and the processed ones by
// clear_processed_preview_cache, while settings, effect rows and Auto Crop results are not touched
// by this function.
void RuntimePreviewHooks::clear_preview_cache(ProductQtRuntimeService& service) {
  if (!service.previews) return;
  service.previews->detail_preview_cache.clear();
  clear_processed_preview_cache(service);
}

void RuntimePreviewHooks::apply_file_preview_completions(ProductQtRuntimeService& service) {
  runtime::apply_file_preview_completions(service);
}

std::size_t RuntimePreviewHooks::file_previews_queued(ProductQtRuntimeService& service) {
  return preview_state(service).file_previews.pending_count();
}

std::size_t RuntimePreviewHooks::file_previews_running(ProductQtRuntimeService& service) {
  return preview_state(service).file_previews.active_count();
}

bool RuntimePreviewHooks::file_metadata_pending_for_row(ProductQtRuntimeService& service,
                                                        const std::string& row_id) {
  return preview_metadata_pending(service, row_id);
}

std::optional<std::size_t> RuntimePreviewHooks::nest_metadata_pending_count(ProductQtRuntimeService& service,
                                                                         const std::string& nest_id) {
  return preview_state(service).file_previews.nest_metadata_count(nest_id);
}

bool RuntimePreviewHooks::file_preview_pending_for_row(ProductQtRuntimeService& service,
                                                       const std::string& row_id) {
  return file_preview_task_pending(service, row_id);
}

// An entry stored under the row's own id settles the answer, even when it says not loaded. The
// list is searched only when there is no such entry, and a row that is not found, or has no
// metadata, counts as not loaded.
bool RuntimePreviewHooks::file_preview_meta_loaded(ProductQtRuntimeService& service,
                                                   const std::string& row_id) {
  // A file row's metadata is kept under its own id (and goes with the row): found without going
  // through the list. The snapshot asks for every row, so a search of the list per row made
  // each refresh grow with the square of the list.
  if (const auto it = service.file_preview_meta.find(row_id); it != service.file_preview_meta.end()) {
    return it->second.loaded;
  }
  // The slower path is for rows whose metadata is not stored under their own id;
  // file_preview_meta_for_row needs the row itself to find it.
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  return meta != nullptr && meta->loaded;
}

// The result is taken apart and put together again, so the hook returns a plain pair whatever
// two-part type the free function uses.
std::pair<double, double> RuntimePreviewHooks::print_size_in_for_row(
    ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const auto [w, h] = runtime::print_size_in_for_row(service, row);
  return {w, h};
}

double RuntimePreviewHooks::effective_dpi_for_row(ProductQtRuntimeService& service,
                                                  const qtui::PreparationRow& row) {
  return runtime::effective_dpi_for_row(service, row);
}

// An empty result means that no override is stored for the row, and the caller then uses the
// service's own settings.
std::optional<JobSettings> RuntimePreviewHooks::job_settings_for_row(
    ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  // A row without settings of its own (a nest's file: its nest without them) goes on the
  // service's; they are not copied (the snapshot asks for every row at every refresh).
  const std::string& key = row.kind == "nest_file" ? row.parent_id : row.id;
  if (service.job_settings_overrides.count(key) == 0) return std::nullopt;
  return runtime::job_settings_for_row(service, row);
}

// Works from a path and settings and needs no row. The writer for telemetry is taken before the
// try block, so only a failure of the probe itself is turned into a default metadata value.
RuntimeFilePreviewMeta RuntimePreviewHooks::probe_file_preview_meta(
    ProductQtRuntimeService& service, const std::string& path, std::int32_t page_index,
    const ImageProcessingSettings& settings) {
  FilePreviewMetaProbeEnv env;
  env.telemetry = preview_telemetry_writer(service);
  try {
    return runtime::probe_file_preview_meta(path, page_index, settings, env);
  } catch (...) {
    return {};
  }
}

// The row is looked up at the time of the call, because it may have been removed since the
// metadata was asked for. An unknown id is ignored without an error.
void RuntimePreviewHooks::apply_file_preview_meta_to_row(ProductQtRuntimeService& service,
                                                         const std::string& row_id,
                                                         const RuntimeFilePreviewMeta& meta,
                                                         bool write_size_text) {
  if (qtui::PreparationRow* row = service.find_row(row_id)) {
    runtime::apply_file_preview_meta_to_row(service, *row, meta, write_size_text);
  }
}

void RuntimePreviewHooks::enqueue_file_preview_task(ProductQtRuntimeService& service,
                                                    const std::string& row_id,
                                                    bool thumbnail_only) {
  if (const qtui::PreparationRow* row = service.find_row(row_id)) {
    // The row is copied because find_row gives a pointer into the service's data. The free
    // function gets a reference that stays valid through the call even if the list of rows changes
    // meanwhile.
    const qtui::PreparationRow copy = *row;
    runtime::enqueue_file_preview_task(service, copy, thumbnail_only);
  }
}

// False covers two cases, a row that is not found and a source that the free function did not
// take; the caller can't tell them apart from the result.
bool RuntimePreviewHooks::take_row_source_as_it_is_now(ProductQtRuntimeService& service,
                                                       const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  return row != nullptr && runtime::take_row_source_as_it_is_now(service, *row);
}

// Appends a new row at the end of the list and asks for its metadata. The id is returned in every
// case that returns at all, since this implementation has no path with an empty result.
std::optional<std::string> RuntimePreviewHooks::add_file_row(ProductQtRuntimeService& service,
                                                             const FileImportSpec& spec) {
  qtui::PreparationRow row = make_file_preparation_row(service, spec);
  // The id has to be copied before the row is moved into the list; afterwards the local row no
  // longer holds a dependable value.
  std::string id = row.id;
  service.preparation_rows.push_back(std::move(row));
  // The copy is made from the stored row, as the local one has been moved from. It also keeps the
  // argument of the next call valid should the list grow during it.
  const qtui::PreparationRow copy = service.preparation_rows.back();
  ensure_row_metadata_requested(service, copy);
  return id;
}

// Removes what is kept for a single row, for instance when it leaves the list. Other rows keep
// their images and results.
void RuntimePreviewHooks::forget_row_preview_state(ProductQtRuntimeService& service,
                                                   const std::string& row_id) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  // The deferred row is a single id, not a set, so it is cleared only when it names this very row;
  // a preview deferred for another row stays due.
  if (state.deferred_nesting_preview_row == row_id) state.deferred_nesting_preview_row.clear();
  state.single_file_preview_sheets.erase(row_id);
  forget_processed_row_state(service, row_id);
  runtime::clear_auto_crop_state_for_row(service, row_id);
  // The detail cache is not keyed by the plain row id, so a helper picks out the images that
  // belong to the row.
  erase_row_images(state.detail_preview_cache, row_id);
}

// ---- processed previews and processed sources --------------------------------------------

void RuntimePreviewHooks::apply_processed_preview_completions(ProductQtRuntimeService& service) {
  runtime::apply_processed_preview_completions(service);
}

void RuntimePreviewHooks::apply_processed_source_completions(ProductQtRuntimeService& service) {
  runtime::apply_processed_source_completions(service);
}

// Reads the size directly and answers 0 when there is no preview state, as the other counters
// written this way do.
std::size_t RuntimePreviewHooks::processed_preview_tasks(ProductQtRuntimeService& service) {
  return service.previews ? service.previews->processed_preview_tasks.size() : 0;
}

// The count comes from processed_source_tasks, the tasks for processed sources; it does not
// include rows that still wait in the Auto Crop queue.
std::size_t RuntimePreviewHooks::crop_analysis_tasks(ProductQtRuntimeService& service) {
  return service.previews ? service.previews->processed_source_tasks.size() : 0;
}

std::optional<qtui::PreviewImage> RuntimePreviewHooks::row_preview_image(
    ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  return processed_row_preview_image(service, row);
}

bool RuntimePreviewHooks::processed_preview_cached_for_row(ProductQtRuntimeService& service,
                                                           const std::string& row_id) {
  return runtime::processed_preview_cached_for_row(service, row_id);
}

// A key exists only for a row with loaded metadata, because the metadata goes into the
// computation. A missing row, missing metadata and metadata not yet loaded all give an empty
// result.
std::optional<std::string> RuntimePreviewHooks::processed_cache_key_for_row(
    ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return std::nullopt;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded) return std::nullopt;
  return runtime::processed_cache_key_for_row(service, *row, *meta, true);
}

bool RuntimePreviewHooks::row_has_processed_effects(ProductQtRuntimeService& service,
                                                    const std::string& row_id) {
  return runtime::row_has_processed_effects(service, row_id);
}

bool RuntimePreviewHooks::ensure_authoritative_processed_source_ready_for_row(
    ProductQtRuntimeService& service, const std::string& row_id, std::string& error) {
  return runtime::ensure_authoritative_processed_source_ready_for_row(service, row_id, error);
}

// Only looks in the cache and starts no work: a row without a matching entry gives an empty
// result, as does one without loaded metadata.
std::optional<ProcessedSourceCropView> RuntimePreviewHooks::find_cached_processed_source(
    ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return std::nullopt;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded) return std::nullopt;
  // Both values are copied before the lookup, since the pointers lead into containers of the
  // service that the call receives as changeable.
  const qtui::PreparationRow row_copy = *row;
  const RuntimeFilePreviewMeta meta_copy = *meta;
  const ProcessedSourceCacheEntry* entry =
      runtime::find_cached_processed_source(service, row_copy, meta_copy);
  if (entry == nullptr) return std::nullopt;
  // The numbers are copied out of the cache entry, so the caller holds no pointer that a later
  // eviction, clear or rekey would leave dangling.
  ProcessedSourceCropView view;
  view.crop_x = entry->crop.x;
  view.crop_y = entry->crop.y;
  view.crop_width = entry->crop.width;
  view.crop_height = entry->crop.height;
  view.image_width = entry->image_width;
  view.image_height = entry->image_height;
  return view;
}

// Of the plan only the target id and the command text are used, and the window is left unnamed
// because this command doesn't need it.
qtui::CommandResult RuntimePreviewHooks::apply_preview_effect_command(
    ProductQtRuntimeService& service, const ProductGuiSideEffectPlan& plan,
    const qtui::UiWindowContext&) {
  return runtime::apply_preview_effect_command(service, plan.target_id, plan.command_text);
}

qtui::CommandResult RuntimePreviewHooks::toggle_ai_upscale_preview_for_row(
    ProductQtRuntimeService& service, const std::string& row_id, const qtui::UiWindowContext&) {
  return runtime::toggle_ai_upscale_preview_for_row(service, row_id);
}

void RuntimePreviewHooks::apply_ai_upscale_completions(ProductQtRuntimeService& service) {
  runtime::apply_ai_upscale_completions(service);
}

std::size_t RuntimePreviewHooks::ai_upscale_tasks(ProductQtRuntimeService& service) {
  return ai_upscale_task_count(service);
}

bool RuntimePreviewHooks::ai_upscale_wanted_for_row(ProductQtRuntimeService& service,
                                                    const std::string& row_id) {
  return runtime::ai_upscale_wanted_for_row(service, row_id);
}

// The free function's result is dropped on purpose, as the hook returns nothing; a caller does not
// learn whether there was a task to cancel.
void RuntimePreviewHooks::cancel_ai_upscale_task(ProductQtRuntimeService& service,
                                                 const std::string& row_id) {
  (void)runtime::cancel_ai_upscale_task(service, row_id);
}

qtui::CommandResult RuntimePreviewHooks::export_processed_preview_png(
    ProductQtRuntimeService& service, const std::string& row_id,
    const qtui::UiWindowContext& window) {
  return runtime::export_processed_preview_png(service, row_id, window.native_window_id);
}

// Moves the preview state to new row ids, with ids mapping old to new. Every container keyed by
// row has to be handled here, or its entries stay under ids that no row has any more. Maps kept on
// the service itself are not touched by this function.
void RuntimePreviewHooks::rekey_area_row_states(ProductQtRuntimeService& service,
                                                const std::map<std::string, std::string>& ids) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  // The file preview queue: a pending request or a running task under an old id would be dropped
  // (its row is gone), leaving the moved row on its placeholders for good.
  rekey_file_preview_queue(state.file_previews, ids);
  // These two caches are emptied instead of rekeyed. Their images can be produced again, so the
  // cost is a new rendering and not a lost result.
  state.detail_preview_cache.clear();
  state.processed_thumbnails.clear();
  rekey_row_map(state.single_file_preview_sheets, ids);
  // These maps are keyed by line keys, which begin with the row id and carry more after it, so
  // they need another helper than the maps keyed by the row id alone.
  rekey_line_keyed_map(state.processed_preview_images, ids);
  // A task also carries its row id inside, and the callback updates it along with the map key.
  // Otherwise the finished task would still name the old row.
  rekey_line_keyed_map(state.processed_preview_tasks, ids,
                       [](ProcessedPreviewTask& task, const std::string& id) { task.row_id = id; });
  // The entry stores its own line key besides the map key. Both must change together, or a later
  // comparison with the stored key would fail for the moved row.
  rekey_row_map(state.processed_crop_cache, ids,
                [&ids](ProcessedCropCacheEntry& entry, const std::string&) {
                  const std::string row_id = row_id_of_line_key(entry.key);
                  // An entry whose stored key names a row that is not being moved keeps its key.
                  if (const auto change = ids.find(row_id); change != ids.end()) {
                    // Only the leading row id is swapped. With row1 changed to row22, the first 4
                    // characters are cut off and row22 is put in front of the rest, so the
                    // remainder of the key survives whatever its length.
                    entry.key = change->second + entry.key.substr(row_id.size());
                  }
                });
  rekey_row_map(state.processed_source_tasks, ids);
  rekey_row_map(state.processed_source_cache, ids);
  rekey_row_map(state.processed_source_row_failures, ids);
  rekey_row_map(state.runtime_cache_files, ids);
  rekey_row_map(state.auto_crop_results, ids);
  // The analysed, requested and pending sets, the failures and the queue move together. If one
  // were left behind, a moved row could count as requested while no longer standing in the queue.
  rekey_row_id_set(state.auto_crop_analysed, ids);
  rekey_row_id_set(state.auto_crop_requested, ids);
  rekey_row_map(state.auto_crop_failures, ids);
  rekey_row_id_queue(state.auto_crop_queue, ids);
  rekey_row_id_set(state.auto_crop_pending, ids);
  rekey_row_map(state.ai_upscale_tasks, ids,
                [](RuntimeAiUpscaleTask& task, const std::string& id) { task.row_id = id; });
}

// ---- Auto Crop ----------------------------------------------------------------------------

qtui::CommandResult RuntimePreviewHooks::toggle_processed_crop_for_row(
    ProductQtRuntimeService& service, const std::string& row_id) {
  return runtime::toggle_processed_crop_for_row(service, row_id);
}

bool RuntimePreviewHooks::processed_crop_active_for_row(ProductQtRuntimeService& service,
                                                        const std::string& row_id) {
  return runtime::processed_crop_active_for_row(service, row_id);
}

void RuntimePreviewHooks::record_auto_crop_failure(ProductQtRuntimeService& service,
                                                   const std::string& row_id,
                                                   const std::string& message) {
  runtime::record_auto_crop_failure(service, row_id, message);
}

// Converts the signed values of the hook into the unsigned ones that the crop result takes.
void RuntimePreviewHooks::record_auto_crop_result(ProductQtRuntimeService& service,
                                                  const std::string& row_id, std::int32_t x,
                                                  std::int32_t y, std::int32_t width,
                                                  std::int32_t height, std::int32_t image_width,
                                                  std::int32_t image_height) {
  // Negative values become 0. A plain cast would turn -5 into 4294967291, a position far outside
  // any image.
  const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
  // The values are passed by position: left, top, width, height, then image width and height. All
  // six have the same type, so a swapped pair would still compile.
  runtime::record_auto_crop_result(
      service, row_id, {u(x), u(y), u(width), u(height), u(image_width), u(image_height)});
}

void RuntimePreviewHooks::unqueue_auto_crop_analysis(ProductQtRuntimeService& service,
                                                     const std::string& row_id) {
  runtime::unqueue_auto_crop_analysis(service, row_id);
}

void RuntimePreviewHooks::request_auto_crop_for_row(ProductQtRuntimeService& service,
                                                    const std::string& row_id) {
  runtime::request_auto_crop_for_row(service, row_id);
}

void RuntimePreviewHooks::clear_auto_crop_state_for_row(ProductQtRuntimeService& service,
                                                        const std::string& row_id) {
  runtime::clear_auto_crop_state_for_row(service, row_id);
}

void RuntimePreviewHooks::drain_auto_crop_queue(ProductQtRuntimeService& service) {
  runtime::drain_auto_crop_queue(service);
}

// Counts the queue itself, while auto_crop_queued_size counts the pending set; the two are
// separate containers.
std::size_t RuntimePreviewHooks::auto_crop_fifo_size(ProductQtRuntimeService& service) {
  return service.previews ? service.previews->auto_crop_queue.size() : 0;
}

std::size_t RuntimePreviewHooks::auto_crop_queued_size(ProductQtRuntimeService& service) {
  return service.previews ? service.previews->auto_crop_pending.size() : 0;
}

// Despite the name this asks the requested set and not the pending one, so it can differ from what
// auto_crop_queued_size suggests.
bool RuntimePreviewHooks::auto_crop_pending_for_row(ProductQtRuntimeService& service,
                                                    const std::string& row_id) {
  return service.previews && service.previews->auto_crop_requested.count(row_id) != 0;
}

// Forwards to a function of another name, so the bare call would not find this hook; the reason
// text is handed on unchanged.
void RuntimePreviewHooks::cleanup_runtime_disk_cache(
    ProductQtRuntimeService& service, const std::set<std::string>& removed_ids,
    const std::map<std::string, std::string>& removed_paths,
    const std::set<std::string>& kept_paths, const std::string& reason) {
  runtime::queue_runtime_disk_cache_cleanup(service, removed_ids, removed_paths, kept_paths, reason);
}

}  // namespace ryn::gui::runtime
