/*
 * Finds the crop of a row's processed pixels, keeps the outcome per row and brings the row's
 * display up to date. A request drops the old outcome, marks the row as requested and queues it.
 * The pump later takes it off the queue, puts it back while an AI upscale runs, and then hands the
 * cached processed source's crop to the service or records a failure. The toggle skips the queue
 * and takes its crop at once, from a preview picture or from the cached source. Results, failures,
 * marks and the queue live in the service's preview state, where the readiness test reads them.
 */
#include "runtime/previews/auto_crop.h"

#include <algorithm>
#include <vector>

#include "ai/processed_crop.h"
#include "core/display_units.h"
#include "runtime/core/command_families.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preview_pixels.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/processed_sources.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kPending =
    "Auto Crop is still preparing processed pixels. Wait for the preview to finish.";
constexpr const char* kNoMargins = "Processed crop found no transparent margins.";

// True when the crop, cut to the source's edges, leaves something out. With a 100 x 80 source, a
// crop of 150 x 80 at 0,0 is cut to 100 x 80 and trims nothing, while 200 x 80 at 10,0 is cut to
// 90 x 80 and does.
bool trims(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t sw,
           std::uint32_t sh) {
  if (sw == 0 || sh == 0 || w == 0 || h == 0) return false;
  if (x >= sw || y >= sh) return false;  // starts outside: the whole source
  // x is below sw here, so the subtraction cannot wrap. Comparing w with the room left also avoids
  // the sum x + w, which could overflow.
  const std::uint32_t cw = std::min<std::uint64_t>(w, sw - x);
  const std::uint32_t ch = std::min<std::uint64_t>(h, sh - y);
  return cw != 0 && ch != 0 && (x > 0 || y > 0 || cw < sw || ch < sh);
}

// The row's size text, does-not-fit flag and resolution labels after its crop changed.
void refresh_row_size(ProductQtRuntimeService& service, const std::string& row_id) {
  qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return;
  const auto [w, h] = print_size_in_for_row(service, *row);
  const DisplayUnits units = parse_display_units(service.rip_settings.display_units);
  row->size_text = format_size_for_display(w, h, units, default_display_decimals(units));
  refresh_row_does_not_fit_width(service, *row);
  update_row_dpi_labels(service, *row);
}

// Rows that stand for several copies: a nest, or a file row with a quantity of 2 or more. A file
// row with quantity 3 counts, but not while it is the one open for single-copy editing.
bool nest_like(const ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  return row.kind == "nest" || (row.kind == "file" && row.quantity >= 2 &&
                                row.id != service.runtime_state.single_copy_edit_row_id);
}

}  // namespace

bool auto_crop_enabled_for_row(const ProductQtRuntimeService& service, const std::string& row_id) {
  return normalize_image_processing_settings(
             preview_effect_settings_for_row(service, row_id).settings)
      .auto_crop_enabled;
}

// Two independent switches lead here: the Auto Crop setting of the row's effects, read after
// normalizing, and the row's own processed-crop toggle. Either one is enough.
bool processed_crop_active_for_row(const ProductQtRuntimeService& service,
                                   const std::string& row_id) {
  return auto_crop_enabled_for_row(service, row_id) ||
         preview_effect_settings_for_row(service, row_id).processed_crop_on;
}

void queue_auto_crop_analysis(ProductQtRuntimeService& service, const std::string& row_id) {
  if (row_id.empty()) return;
  RuntimePreviewState& state = preview_state(service);
  // The pending set and the queue hold the same ids and must change together. A second call for a
  // waiting row fails the insert, so the row keeps its place and is not queued twice.
  if (state.auto_crop_pending.insert(row_id).second) state.auto_crop_queue.push_back(row_id);
}

void unqueue_auto_crop_analysis(ProductQtRuntimeService& service, const std::string& row_id) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  // The set says whether the id is queued: a nest's rows leave without a walk of the queue each.
  if (state.auto_crop_pending.erase(row_id) == 0) return;
  state.auto_crop_queue.erase(
      std::remove(state.auto_crop_queue.begin(), state.auto_crop_queue.end(), row_id),
      state.auto_crop_queue.end());
}

// Starts the row over: the old crop or failure goes first, so the readiness test reports the row
// as pending until a new outcome is recorded. The requested mark is what makes the pump work on
// the row; a queued id without it is discarded.
void request_auto_crop_for_row(ProductQtRuntimeService& service, const std::string& row_id) {
  RuntimePreviewState& state = preview_state(service);
  state.auto_crop_results.erase(row_id);
  state.auto_crop_analysed.erase(row_id);
  state.auto_crop_failures.erase(row_id);
  state.auto_crop_requested.insert(row_id);
  queue_auto_crop_analysis(service, row_id);
}

// Stores a finished crop and ends the request. The readiness test wants both the result and the
// analysed mark, so both are set here. The queue is not touched; a caller whose row may still be
// waiting removes it itself.
void record_auto_crop_result(ProductQtRuntimeService& service, const std::string& row_id,
                             const AutoCropRecord& crop) {
  RuntimePreviewState& state = preview_state(service);
  state.auto_crop_results[row_id] = crop;
  state.auto_crop_requested.erase(row_id);
  state.auto_crop_failures.erase(row_id);
  state.auto_crop_analysed.insert(row_id);
}

// Ends the request with a failure: result, marks and queue entry go, so the pump does not try the
// row again until someone requests it anew. A new request also erases the stored failure, after
// which even the same message is reported again.
void record_auto_crop_failure(ProductQtRuntimeService& service, const std::string& row_id,
                              const std::string& reason) {
  unqueue_auto_crop_analysis(service, row_id);
  const std::string message =
      reason.empty() ? "Auto Crop could not analyze processed pixels." : reason;
  RuntimePreviewState& state = preview_state(service);
  state.auto_crop_results.erase(row_id);
  state.auto_crop_analysed.erase(row_id);
  state.auto_crop_requested.erase(row_id);
  const auto old = state.auto_crop_failures.find(row_id);
  // Compared before the new message is stored; afterwards the two would be equal every time and
  // nothing would be logged.
  const bool repeated = old != state.auto_crop_failures.end() && old->second == message;
  state.auto_crop_failures[row_id] = message;
  if (repeated) return;
  log_warning(service.runtime_state, message);
  set_runtime_status_text(service.runtime_state, message);
}

// Drops outcome, marks and queue entry together, so that none is left to contradict the others.
// The crop switches in the row's effect settings are not changed.
void clear_auto_crop_state_for_row(ProductQtRuntimeService& service, const std::string& row_id) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  state.auto_crop_results.erase(row_id);
  state.auto_crop_analysed.erase(row_id);
  state.auto_crop_requested.erase(row_id);
  state.auto_crop_failures.erase(row_id);
  unqueue_auto_crop_analysis(service, row_id);
}

void reset_row_to_source_metadata(ProductQtRuntimeService& service, const std::string& row_id) {
  // Done before the row is looked up, so the state also goes for a row that has already left the
  // list.
  clear_auto_crop_state_for_row(service, row_id);
  qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
  if (meta == nullptr || !meta->loaded) return;
  // The row's crop badge is the source's own again: its transparent margins, when it has them.
  row->has_alpha = meta->content_bounds.width != 0 && meta->content_bounds.height != 0;
  row->crop_active = row->has_alpha;
  refresh_row_size_texts(service, *row);
}

// The pointer leads into the stored results, so it must not be kept across a new request, a
// failure or a clear, each of which erases the entry.
const AutoCropRecord* auto_crop_result_for_row(const ProductQtRuntimeService& service,
                                               const std::string& row_id) {
  if (!service.previews) return nullptr;
  const auto it = service.previews->auto_crop_results.find(row_id);
  return it == service.previews->auto_crop_results.end() ? nullptr : &it->second;
}

bool auto_crop_ready_for_row(ProductQtRuntimeService& service, const std::string& row_id,
                             std::string& message) {
  message.clear();
  // A row that is gone, has no processed effects or has both crop switches off needs no analysis
  // and counts as ready, with an empty message.
  if (service.find_row(row_id) == nullptr || !row_has_processed_effects(service, row_id) ||
      !processed_crop_active_for_row(service, row_id)) {
    return true;
  }
  RuntimePreviewState& state = preview_state(service);
  ProcessedCropRequest request;
  request.crop_active = true;
  request.row_crop_toggle = preview_effect_settings_for_row(service, row_id).processed_crop_on;
  // The state number tells the analysis what is known: 3 for a recorded failure, 2 for nothing
  // known yet, 1 for a crop smaller than its image, 0 for one that covers it. A record of 0,0 with
  // 100 x 80 on a 100 x 80 image gives 0; the same image with x at 5 gives 1.
  if (const auto failed = state.auto_crop_failures.find(row_id);
      failed != state.auto_crop_failures.end()) {
    request.state = 3;
    request.message = failed->second;
  } else if (const AutoCropRecord* r = auto_crop_result_for_row(service, row_id);
             r != nullptr && state.auto_crop_analysed.count(row_id) != 0) {
    request.crop = {r->x, r->y, r->width, r->height};
    request.canvas_width = r->image_width;
    request.canvas_height = r->image_height;
    request.state =
        (r->x != 0 || r->y != 0 || r->width != r->image_width || r->height != r->image_height) ? 1
                                                                                               : 0;
  } else {
    request.state = 2;
    request.message = kPending;
  }
  const ProcessedCropAnalysis analysis = analyze_processed_crop(request);
  message = analysis.message;
  // Statuses 0 and 1 both mean the row can be used; any other blocks it, and the message says why.
  return analysis.status == 0 || analysis.status == 1;
}

bool describe_auto_crop_unavailable_rows(const ProductQtRuntimeService& service,
                                         std::string& message) {
  message.clear();
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "file" && row.kind != "nest_file") continue;
    const std::string name = row.title.empty() ? row.id : row.title;
    // Missing or unloaded metadata is reported as still loading, apart from a source whose crop
    // check did not succeed. For a row titled "a.png" with the crop error "no data" the text is
    // "a.png: alpha crop analysis is unavailable (no data)."
    const auto it = service.file_preview_meta.find(row.id);
    if (it == service.file_preview_meta.end() || !it->second.loaded) {
      message = name + ": source metadata is still loading.";
      return false;
    }
    if (it->second.crop_checked) continue;
    message = name + ": alpha crop analysis is unavailable" +
              (it->second.crop_error.empty() ? std::string() : " (" + it->second.crop_error + ")") +
              ".";
    return false;
  }
  return true;
}

// Crops to the covered pixels of the picture, in that picture's own coordinates, which is why its
// size goes into the result. A picture of 100 x 80 covered for 60 x 80 from x = 20 gives 20,0 with
// 60 x 80. Without a find the result stays at its defaults and the message holds the reason.
ProcessedCropImageAnalysis analyze_processed_crop_image(const qtui::PreviewImage& image,
                                                        std::string& message) {
  ProcessedCropImageAnalysis out;
  message.clear();
  if (!image.is_valid()) {
    message = "Processed crop preview image is not ready.";
    return out;
  }
  const std::vector<std::uint8_t> rgba = preview_image_to_rgba(image);
  if (rgba.empty()) {
    message = "Processed crop cannot analyze an empty image.";
    return out;
  }
  const AlphaCoverage coverage =
      analyze_alpha_coverage(rgba.data(), rgba.size(), image.width, image.height);
  // Smaller in one direction is enough. Zero coverage counts as no margins, since cropping to it
  // would leave no picture.
  if (coverage.width > 0 && coverage.height > 0 &&
      (coverage.width < image.width || coverage.height < image.height)) {
    out = {std::uint32_t(coverage.x),
           std::uint32_t(coverage.y),
           std::uint32_t(coverage.width),
           std::uint32_t(coverage.height),
           std::uint32_t(image.width),
           std::uint32_t(image.height),
           true};
    return out;
  }
  message = kNoMargins;
  return out;
}

// Switches the row's own crop on or off. Switching on needs a crop that really trims, and nothing
// is switched until one is found, so a refusal leaves the toggle off.
qtui::CommandResult toggle_processed_crop_for_row(ProductQtRuntimeService& service,
                                                  const std::string& row_id) {
  const qtui::PreparationRow* found = service.find_row(row_id);
  const RuntimeFilePreviewMeta* found_meta =
      found == nullptr ? nullptr : file_preview_meta_for_row(service, *found);
  if (found_meta == nullptr || !found_meta->loaded) {
    return make_failed_result("product_gui_runtime.preview_crop_target_missing",
                              "Processed crop target row is missing or has no metadata.");
  }
  // Copies, so that the calls below can change the service's rows and metadata without changing
  // what this toggle works from.
  const qtui::PreparationRow row = *found;
  const RuntimeFilePreviewMeta meta = *found_meta;
  if (meta.has_extra_channels) {
    invalidate_row_preview_state(service, row_id);
    return make_failed_result("product_gui_runtime.preview_crop_multichannel_unsupported",
                              "Processed crop is disabled for spot or extra-channel files.");
  }
  if (nest_like(service, row)) {
    return make_failed_result(
        "product_gui_runtime.preview_crop_sheet_unsupported",
        "Processed crop is available for a single selected file preview only.");
  }
  // Stands before the on/off decision, so a running upscale holds back switching off as well.
  if (const auto ai = service.ai_upscale_results.find(row_id);
      ai != service.ai_upscale_results.end() && ai->second.running) {
    return make_failed_result("product_gui_runtime.preview_crop_ai_loading",
                              "Processed crop is waiting for AI upscale.");
  }
  auto [it, created] = service.preview_effect_settings.try_emplace(row_id);
  if (created) it->second = default_preview_effect_settings();
  if (it->second.processed_crop_on) {
    it->second.processed_crop_on = false;
    clear_auto_crop_state_for_row(service, row_id);
    if (qtui::PreparationRow* r = service.find_row(row_id)) {
      // Without the processed crop the flag again tells whether the source itself has content
      // bounds.
      r->has_alpha = meta.content_bounds.width != 0 && meta.content_bounds.height != 0;
    }
    refresh_row_size(service, row_id);
    service.hooks().rebuild_preview(service);
    return report_command_success(service.runtime_state, "Processed crop disabled.",
                                  "product_gui_runtime.preview_crop");
  }
  AutoCropRecord crop;
  // Without processed effects there is no processed source to wait for, so the picture on hand is
  // analysed at once, with the detail preview tried before the row's ordinary one. With effects
  // only the cached processed source will do; if it is not there yet, the toggle is refused rather
  // than queued.
  if (!row_has_processed_effects(service, row)) {
    qtui::PreviewImage image = processed_detail_preview_for_row(service, row, meta);
    if (!image.is_valid()) image = row_preview_image(service, row);
    if (!image.is_valid()) {
      return make_failed_result("product_gui_runtime.preview_crop_image_missing",
                                "Processed preview image is not available for crop.");
    }
    std::string message;
    const ProcessedCropImageAnalysis analysis = analyze_processed_crop_image(image, message);
    if (!analysis.found) {
      return make_failed_result("product_gui_runtime.preview_crop_no_margins",
                                message.empty() ? std::string(kNoMargins) : message);
    }
    crop = {analysis.x,      analysis.y,           analysis.width,
            analysis.height, analysis.image_width, analysis.image_height};
  } else {
    const ProcessedSourceCacheEntry* entry = find_cached_processed_source(service, row, meta);
    if (entry == nullptr) {
      return make_failed_result(
          "product_gui_runtime.preview_crop_artifact_pending",
          "Processed crop is still preparing. Wait for the preview to finish.");
    }
    crop = {entry->crop.x,      entry->crop.y,      entry->crop.width,
            entry->crop.height, entry->image_width, entry->image_height};
  }
  // The cached source's crop may cover the whole image, which the branch above does not test.
  if (!trims(crop.x, crop.y, crop.width, crop.height, crop.image_width, crop.image_height)) {
    return make_failed_result("product_gui_runtime.preview_crop_no_margins", kNoMargins);
  }
  // Looked up by id again instead of through the earlier iterator, so it does not depend on what
  // the calls in between did to the map. Switch and result are both set before the size refresh
  // and the rebuild, which get only the service and so work from its current state.
  service.preview_effect_settings[row_id].processed_crop_on = true;
  record_auto_crop_result(service, row_id, crop);
  unqueue_auto_crop_analysis(service, row_id);
  if (qtui::PreparationRow* r = service.find_row(row_id)) r->has_alpha = true;
  refresh_row_size(service, row_id);
  service.hooks().rebuild_preview(service);
  return report_command_success(service.runtime_state, "Processed crop enabled.",
                                "product_gui_runtime.preview_crop");
}

void drain_auto_crop_queue(ProductQtRuntimeService& service) {
  if (!service.previews) return;
  RuntimePreviewState& state = *service.previews;
  // Fixed before the loop, because rows put back go to the end of the queue. With one row waiting
  // the budget is 1, so a row that has to wait is not tried twice in the same poll. Skipped rows
  // use up the budget too.
  const std::size_t budget = std::min<std::size_t>(state.auto_crop_queue.size(), 2);
  bool changed = false;
  for (std::size_t used = 0; used < budget && !state.auto_crop_queue.empty(); ++used) {
    const std::string id = state.auto_crop_queue.front();
    state.auto_crop_queue.pop_front();
    // Must go before any requeue below: with the id still in the set, queueing it again would do
    // nothing and the row would drop out.
    state.auto_crop_pending.erase(id);
    if (state.auto_crop_requested.count(id) == 0) continue;
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr || !row_has_processed_effects(service, id) ||
        !processed_crop_active_for_row(service, id)) {
      clear_auto_crop_state_for_row(service, id);
      continue;
    }
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, *row);
    if (meta == nullptr || !meta->loaded) {
      record_auto_crop_failure(service, id, "Auto Crop source metadata is not available.");
      continue;
    }
    if (const auto ai = service.ai_upscale_results.find(id);
        ai != service.ai_upscale_results.end() && ai->second.running) {
      // The row keeps its requested mark, so a later poll takes it up again once the upscale has
      // ended.
      queue_auto_crop_analysis(service, id);
      continue;
    }
    const qtui::PreparationRow row_copy = *row;
    const RuntimeFilePreviewMeta meta_copy = *meta;
    std::string error;
    // Three outcomes: the source is ready and its crop is applied, an error text ends the request,
    // or neither, which means not ready yet. In the last case the row is queued again only when no
    // source task is running for it; its requested mark stays either way.
    if (ensure_authoritative_processed_source_ready_for_row(service, row_copy, meta_copy, error)) {
      const ProcessedSourceCacheEntry* entry =
          find_cached_processed_source(service, row_copy, meta_copy);
      if (entry == nullptr) {
        record_auto_crop_failure(service, id,
                                 "Auto Crop authoritative processed source is missing.");
        continue;
      }
      AutoCropAnalysis analysis;
      analysis.crop_x = static_cast<std::int32_t>(entry->crop.x);
      analysis.crop_y = static_cast<std::int32_t>(entry->crop.y);
      analysis.crop_width = static_cast<std::int32_t>(entry->crop.width);
      analysis.crop_height = static_cast<std::int32_t>(entry->crop.height);
      analysis.image_width = static_cast<std::int32_t>(entry->image_width);
      analysis.image_height = static_cast<std::int32_t>(entry->image_height);
      analysis.ok = true;
      // The call stands left of the || so that it runs even when an earlier row has already set
      // the flag.
      changed = service.apply_auto_crop_analysis(id, analysis) || changed;
    } else if (!error.empty()) {
      record_auto_crop_failure(service, id, error);
    } else if (state.processed_source_tasks.count(id) == 0) {
      queue_auto_crop_analysis(service, id);
    }
  }
  // One rebuild serves all rows changed in this poll.
  if (changed) service.hooks().rebuild_preview(service);
}

}  // namespace ryn::gui::runtime
