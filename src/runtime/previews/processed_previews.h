#pragma once

// The GUI-thread side of processed pixels: which picture a row with processed effects shows
// while its processed preview is computed, when a processed preview or an authoritative
// processed source is started on the service's pools, how finished ones are applied or dropped as
// stale, how failures are remembered (never retried for the same inputs until the preview cache
// is cleared) and reported, and the deletion of the runtime cache files of removed rows.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/runtime_service_hooks.h"  // RipSourceResolution
#include "runtime/previews/preview_panel.h"        // CropRect
#include "runtime/previews/preview_state.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Empty when the input path is empty or the AI upscale is active without a usable output.
std::string processed_source_cache_path(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta);
const ProcessedSourceCacheEntry* find_cached_processed_source(ProductQtRuntimeService& service,
                                                              const qtui::PreparationRow& row,
                                                              const RuntimeFilePreviewMeta& meta);
// True when the row needs no processed source or its cached one is usable; otherwise starts (or
// waits for) the task: false with `error` empty while preparing, set when it cannot be prepared.
bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService& service,
                                                         const qtui::PreparationRow& row,
                                                         const RuntimeFilePreviewMeta& meta,
                                                         std::string& error);
bool ensure_authoritative_processed_source_ready_for_row(ProductQtRuntimeService& service,
                                                         const std::string& row_id,
                                                         std::string& error);
void apply_processed_source_completions(ProductQtRuntimeService& service);

// The part of a row's processed source that the row's print size shows, in the processed pixels:
// the visible bounds while the row's processed crop is active, else `source_crop` (in the
// metadata's pixels) scaled to the processed image; all zero for the whole image.
CropRect processed_source_crop(ProductQtRuntimeService& service, const std::string& row_id,
                               const RuntimeFilePreviewMeta& meta, const CropRect& source_crop,
                               const ProcessedSourceCacheEntry& entry);
// What the RIP reads for a row with processed effects: its usable processed source (page 0 of 1,
// the crop of processed_source_crop for the metadata's crop), or an error while the AI upscale it
// is made from is not ready, while it is still prepared, or the failure of its last attempt.
RipSourceResolution resolve_processed_rip_source(ProductQtRuntimeService& service,
                                                 const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta);
// The same for the processed state kept under `entry_row_id` (a nest member's source row) read
// with `row`'s metadata; none when that state has no processed effects or the metadata is not
// loaded.
std::optional<RipSourceResolution> resolve_processed_rip_source_for_entry(
    ProductQtRuntimeService& service, const qtui::PreparationRow& row,
    const std::string& entry_row_id);
// One nest member is ready to be laid out: it needs no processed source (no effects, or neither
// contour pixels nor an active processed crop are asked for), or its processed source (and with
// an active processed crop its Auto Crop) is ready. False with `error` empty while preparing.
bool nest_member_processed_source_ready(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& member, bool needs_pixels,
                                        std::string& error);
void apply_processed_preview_completions(ProductQtRuntimeService& service);

// The picture the preview panel shows for a row; may start one processed-preview task per key.
qtui::PreviewImage processed_detail_preview_for_row(ProductQtRuntimeService& service,
                                                    const qtui::PreparationRow& row,
                                                    const RuntimeFilePreviewMeta& meta);
// True while the row still waits for its processed detail preview.
bool processed_preview_cached_for_row(ProductQtRuntimeService& service, const std::string& row_id);
// The thumbnail-size picture of a row with processed effects; none for a row without them.
std::optional<qtui::PreviewImage> processed_row_preview_image(ProductQtRuntimeService& service,
                                                              const qtui::PreparationRow& row);
// The row's thumbnail run through its processed effects; empty for an incomplete thumbnail.
qtui::PreviewImage processed_thumbnail_for_row(ProductQtRuntimeService& service,
                                               const std::string& row_id,
                                               const qtui::PreviewImage& thumbnail);

const qtui::PreviewImage* processed_crop_cache_matches(ProductQtRuntimeService& service,
                                                       const std::string& row_id,
                                                       const std::string& key);
void store_processed_preview(ProductQtRuntimeService& service, const std::string& row_id,
                             const std::string& key, const qtui::PreviewImage& image,
                             const std::optional<ProcessedCropCacheEntry>& crop);
// Recorded only when both texts are non-empty and the path passes is_cache_png_path.
void remember_row_cache_file(ProductQtRuntimeService& service, const std::string& row_id,
                             const std::string& path);
bool register_processed_preview_task(ProductQtRuntimeService& service, const std::string& key,
                                     const std::string& row_id,
                                     std::future<RuntimeProcessedPreviewCompletion> future);
bool register_processed_source_task(ProductQtRuntimeService& service, const std::string& row_id,
                                    const std::string& path,
                                    std::future<RuntimeProcessedCropAnalysisResult> future);

// RuntimePreviewCache::clear: processed images, processed-preview and processed-source failures.
void clear_processed_preview_cache(ProductQtRuntimeService& service);
// Hands the deletion of the cache files of removed rows that no remaining row lists, and of the
// AI upscale caches of removed sources no longer used, to the previews' cache cleanup
// (runtime/previews/cache_cleanup.h), which logs the counts; the rows' lists go at once.
void queue_runtime_disk_cache_cleanup(ProductQtRuntimeService& service,
                                      const std::set<std::string>& removed_ids,
                                      const std::map<std::string, std::string>& removed_sources,
                                      const std::set<std::string>& kept_sources,
                                      const std::string& context);
// Waits until every cleanup handed over so far has run.
void wait_for_runtime_disk_cache_cleanup(ProductQtRuntimeService& service);
// The queue's cleanup, waited for.
void cleanup_runtime_disk_cache(ProductQtRuntimeService& service,
                                const std::set<std::string>& removed_ids,
                                const std::map<std::string, std::string>& removed_sources,
                                const std::set<std::string>& kept_sources,
                                const std::string& context);
// Drops the images kept under "<row id>\n..." keys.
void erase_row_images(PreviewImageCache& cache, const std::string& row_id);
// Forgets every processed state of one row (its tasks are dropped, not waited for).
void forget_processed_row_state(ProductQtRuntimeService& service, const std::string& row_id);

}  // namespace ryn::gui::runtime
