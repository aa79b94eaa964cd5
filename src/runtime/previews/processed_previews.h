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
// Deletes the cache files of removed rows that no remaining row lists, and the AI upscale caches
// of removed sources no longer used; logs the counts.
void cleanup_runtime_disk_cache(ProductQtRuntimeService& service,
                                const std::set<std::string>& removed_ids,
                                const std::map<std::string, std::string>& removed_sources,
                                const std::set<std::string>& kept_sources,
                                const std::string& context);
// Forgets every processed state of one row (its tasks are dropped, not waited for).
void forget_processed_row_state(ProductQtRuntimeService& service, const std::string& row_id);

}  // namespace ryn::gui::runtime
