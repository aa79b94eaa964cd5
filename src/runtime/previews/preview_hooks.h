/*
 * Declares the class through which the runtime service reaches the preview code by virtual calls.
 * The class has no fields: each method receives the service and works on the state found there, so
 * one object can serve several services. Callers start work with the enqueue, request and toggle
 * methods, collect it with the apply and poll methods, and use the counters to see what is still
 * outstanding. Row ids are the common key between these calls, and when ids change,
 * rekey_area_row_states has to carry the state over.
 */
#pragma once

// The preview hooks of the runtime service: ProductQtRuntimeHooks with the preview area's
// bodies filled in (rows from sources, metadata, the file preview queue, the detail and nesting
// previews and the preview rebuild). The program's hooks derive from it (or forward to the same
// functions); the hooks of other areas keep their defaults here.

#include "runtime/core/runtime_service_hooks.h"

namespace ryn::gui::runtime {

// Each method is marked override, so a signature that drifts away from the base class stops the
// build instead of quietly leaving the base's default in use.
class RuntimePreviewHooks : public ProductQtRuntimeHooks {
 public:
  // Can block, since it waits for running tasks to end. It is meant for a full reset and is too
  // heavy for a regular refresh.
  void clear_preview_state(ProductQtRuntimeService& service) override;
  // This and the other apply methods take the results of finished tasks into the service; until
  // they are called, completed work does not show up in the rows.
  void apply_file_preview_completions(ProductQtRuntimeService& service) override;
  void apply_detail_preview_results(ProductQtRuntimeService& service) override;
  void poll_nesting_preview_task(ProductQtRuntimeService& service) override;
  void rebuild_preview(ProductQtRuntimeService& service) override;
  std::size_t detail_preview_tasks(ProductQtRuntimeService& service) override;
  bool nesting_preview_session_running(ProductQtRuntimeService& service) override;
  bool nesting_preview_queued(ProductQtRuntimeService& service) override;
  // Drops cached images only; it is no replacement for clear_preview_state, which also ends tasks
  // and forgets settings.
  void clear_preview_cache(ProductQtRuntimeService& service) override;

  std::size_t file_previews_queued(ProductQtRuntimeService& service) override;
  std::size_t file_previews_running(ProductQtRuntimeService& service) override;
  bool file_metadata_pending_for_row(ProductQtRuntimeService& service, const std::string& row_id) override;
  // An empty result and a count of zero are different answers, and the queue's answer is passed on
  // as it is.
  std::optional<std::size_t> nest_metadata_pending_count(ProductQtRuntimeService& service,
                                                         const std::string& nest_id) override;
  bool file_preview_pending_for_row(ProductQtRuntimeService& service,
                                    const std::string& row_id) override;

  // False also covers an unknown row, so it does not prove that metadata is still on its way;
  // file_metadata_pending_for_row answers that question.
  bool file_preview_meta_loaded(ProductQtRuntimeService& service,
                                const std::string& row_id) override;
  // Width comes first and height second.
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService& service,
                                                  const qtui::PreparationRow& row) override;
  double effective_dpi_for_row(ProductQtRuntimeService& service,
                               const qtui::PreparationRow& row) override;
  // Callers must handle the empty result by falling back to the service's settings. For a file in
  // a nest the settings are those stored for the nest.
  std::optional<JobSettings> job_settings_for_row(ProductQtRuntimeService& service,
                                                  const qtui::PreparationRow& row) override;
  // A failing probe returns default metadata and does not throw, so check the result before
  // relying on its values.
  RuntimeFilePreviewMeta probe_file_preview_meta(ProductQtRuntimeService& service,
                                                 const std::string& path, std::int32_t page_index,
                                                 const ImageProcessingSettings& settings) override;
  // Does nothing when the row is gone, which lets late results be applied without checking for the
  // row first.
  void apply_file_preview_meta_to_row(ProductQtRuntimeService& service, const std::string& row_id,
                                      const RuntimeFilePreviewMeta& meta,
                                      bool write_size_text) override;
  // Also ignores an unknown row, and gives no sign of it.
  void enqueue_file_preview_task(ProductQtRuntimeService& service, const std::string& row_id,
                                 bool thumbnail_only) override;
  bool take_row_source_as_it_is_now(ProductQtRuntimeService& service, const std::string& row_id) override;
  // Gives back the id of the appended row, which is the handle for the other calls. Pointers to
  // rows taken before this call should be looked up again, as the list has grown.
  std::optional<std::string> add_file_row(ProductQtRuntimeService& service,
                                          const FileImportSpec& spec) override;
  // Covers one row and expects its id as it was used for storing; call it before the id is reused
  // or changed.
  void forget_row_preview_state(ProductQtRuntimeService& service,
                                const std::string& row_id) override;

  // Processed previews and processed sources.
  void apply_processed_preview_completions(ProductQtRuntimeService& service) override;
  void apply_processed_source_completions(ProductQtRuntimeService& service) override;
  std::size_t processed_preview_tasks(ProductQtRuntimeService& service) override;
  // Counts tasks for processed sources. Rows waiting for Auto Crop are counted by
  // auto_crop_fifo_size and auto_crop_queued_size.
  std::size_t crop_analysis_tasks(ProductQtRuntimeService& service) override;
  std::optional<qtui::PreviewImage> row_preview_image(ProductQtRuntimeService& service,
                                                      const qtui::PreparationRow& row) override;
  bool processed_preview_cached_for_row(ProductQtRuntimeService& service,
                                        const std::string& row_id) override;
  // Empty until the row's metadata is loaded, so an empty key means not known yet as well as no
  // such row.
  std::optional<std::string> processed_cache_key_for_row(ProductQtRuntimeService& service,
                                                         const std::string& row_id) override;
  bool row_has_processed_effects(ProductQtRuntimeService& service,
                                 const std::string& row_id) override;
  // The error text comes back through the reference, next to the result that says whether the
  // source is ready.
  bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService& service,
                                                           const std::string& row_id,
                                                           std::string& error) override;
  // Returns the crop and image sizes by value, so the result stays usable after the cache changes.
  // It never starts an analysis; an empty result means that nothing usable is cached now.
  std::optional<ProcessedSourceCropView> find_cached_processed_source(
      ProductQtRuntimeService& service, const std::string& row_id) override;
  // The executor's effect plan: its target row and command text.
  qtui::CommandResult apply_preview_effect_command(ProductQtRuntimeService& service,
                                                   const ProductGuiSideEffectPlan& plan,
                                                   const qtui::UiWindowContext& window) override;
  // The window is part of the common signature and is not used by this implementation.
  qtui::CommandResult toggle_ai_upscale_preview_for_row(ProductQtRuntimeService& service,
                                                        const std::string& row_id,
                                                        const qtui::UiWindowContext& window) override;
  void apply_ai_upscale_completions(ProductQtRuntimeService& service) override;
  std::size_t ai_upscale_tasks(ProductQtRuntimeService& service) override;
  bool ai_upscale_wanted_for_row(ProductQtRuntimeService& service,
                                 const std::string& row_id) override;
  // Returns nothing, so use ai_upscale_wanted_for_row or the task count to see the state
  // afterwards.
  void cancel_ai_upscale_task(ProductQtRuntimeService& service, const std::string& row_id) override;
  // Only the native window id is taken from the window context.
  qtui::CommandResult export_processed_preview_png(ProductQtRuntimeService& service,
                                                   const std::string& row_id,
                                                   const qtui::UiWindowContext& window) override;
  // The map leads from old ids to new ones. Rows that it does not name keep their state, apart
  // from the detail images and processed thumbnails, which are dropped for all rows.
  void rekey_area_row_states(ProductQtRuntimeService& service,
                             const std::map<std::string, std::string>& old_to_new) override;
  // Auto Crop.
  qtui::CommandResult toggle_processed_crop_for_row(ProductQtRuntimeService& service,
                                                    const std::string& row_id) override;
  bool processed_crop_active_for_row(ProductQtRuntimeService& service,
                                     const std::string& row_id) override;
  void record_auto_crop_failure(ProductQtRuntimeService& service, const std::string& row_id,
                                const std::string& message) override;
  // Takes signed numbers, and negative ones are recorded as 0. The crop rectangle comes first,
  // then the size of the image it was measured in.
  void record_auto_crop_result(ProductQtRuntimeService& service, const std::string& row_id,
                               std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height, std::int32_t image_width,
                               std::int32_t image_height) override;
  void unqueue_auto_crop_analysis(ProductQtRuntimeService& service,
                                  const std::string& row_id) override;
  void request_auto_crop_for_row(ProductQtRuntimeService& service,
                                 const std::string& row_id) override;
  // Touches only the Auto Crop state; forget_row_preview_state includes this step along with the
  // row's other preview state.
  void clear_auto_crop_state_for_row(ProductQtRuntimeService& service,
                                     const std::string& row_id) override;
  void drain_auto_crop_queue(ProductQtRuntimeService& service) override;
  std::size_t auto_crop_fifo_size(ProductQtRuntimeService& service) override;
  std::size_t auto_crop_queued_size(ProductQtRuntimeService& service) override;
  // Tells whether the row's crop has been requested, and is false when there is no preview state.
  bool auto_crop_pending_for_row(ProductQtRuntimeService& service,
                                 const std::string& row_id) override;
  void cleanup_runtime_disk_cache(ProductQtRuntimeService& service,
                                  const std::set<std::string>& removed_ids,
                                  const std::map<std::string, std::string>& removed_paths,
                                  const std::set<std::string>& kept_paths,
                                  const std::string& reason) override;
};

}  // namespace ryn::gui::runtime
