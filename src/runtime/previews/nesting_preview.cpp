/*
 * Builds, schedules, runs and applies the layout previews of nests and of files with several
 * copies. A request first waits in a single rebuild slot; polling starts it on a worker when it is
 * due and no other task is running, and a later poll collects the result and writes it to the rows
 * and preview sheets. Each schedule or deferral raises a generation number, so the result of an
 * older request is recognised and not shown. The worker gets a self-contained job and a copy of
 * the layout function, while the service state is read and changed by the scheduling and polling
 * functions.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/display_units.h"
#include "core/hash.h"
#include "input/import/import_cache.h"
#include "nesting/box_nest.h"
#include "nesting/solvers/vector_nest.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/row_utilities.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_internal.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rasters.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_steps.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/sheet_width.h"

namespace ryn::gui::runtime {

using namespace preview_detail;

// ---- nesting previews --------------------------------------------------------------------

NestSource make_nest_source_for_row(ProductQtRuntimeService& service,
                                    const qtui::PreparationRow& row, std::int32_t with_pixels,
                                    bool vector_mode) {
  NestSource source;
  const auto [w_in, h_in] = print_size_in_for_row(service, row);
  source.width_in = w_in;
  source.height_in = h_in;
  source.source_id = row.id;
  source.title = row.title;
  source.image_path = row.subtitle;
  // A quantity of zero or less still nests one copy.
  source.quantity = std::max(1, row.quantity);
  source.page_index = row.page_index;
  source.page_count = row.page_count == 0 ? 1 : row.page_count;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  if (meta != nullptr && meta->loaded) {
    if (!meta->source_path.empty()) source.image_path = meta->source_path;
    source.page_index = meta->page_index;
    source.page_count = meta->page_count == 0 ? 1 : meta->page_count;
    source.source_width_px = meta->pixel_width;
    source.source_height_px = meta->pixel_height;
    source.crop = {meta->crop.x, meta->crop.y, meta->crop.width, meta->crop.height};
    // A proper rectangle is not empty, starts inside the image and is smaller than it in at least
    // one direction. A rectangle covering the full image therefore counts as no crop.
    const auto proper = [&](const PixelRect& r) {
      return r.width != 0 && r.height != 0 &&
             (r.width < meta->pixel_width || r.height < meta->pixel_height) &&
             r.x < meta->pixel_width && r.y < meta->pixel_height;
    };
    // Vector nesting trims a row without its own crop to its visible content, and the print size
    // shrinks in the same ratio. If 400 of 1000 pixels are visible in a 10 inch width, the source
    // becomes 4 inches wide; without the scaling the content would be stretched back to 10.
    if (vector_mode && !proper(meta->crop) && proper(meta->content_bounds)) {
      const CropRect b = clamp_crop_rect({meta->content_bounds.x, meta->content_bounds.y,
                                          meta->content_bounds.width, meta->content_bounds.height},
                                         meta->pixel_width, meta->pixel_height);
      source.crop = {b.x, b.y, b.width, b.height};
      source.width_in *= static_cast<float>(b.width) / static_cast<float>(meta->pixel_width);
      source.height_in *= static_cast<float>(b.height) / static_cast<float>(meta->pixel_height);
    }
  }
  // A row with processed effects nests its authoritative processed source once it is ready, cut
  // as the RIP cuts it (the crop chosen above, in the metadata's pixels, scaled to the file).
  if (meta != nullptr && meta->loaded && row_has_processed_effects(service, row)) {
    // A copy, so that nothing the calls below do to the service's metadata can alter the values
    // they work with.
    const RuntimeFilePreviewMeta meta_copy = *meta;
    if (const ProcessedSourceCacheEntry* entry =
            find_cached_processed_source(service, row, meta_copy)) {
      const CropRect crop = processed_source_crop(
          service, row.id, meta_copy,
          {source.crop.x, source.crop.y, source.crop.width, source.crop.height}, *entry);
      // The processed file replaces the source as a single page with its own pixel size. The print
      // size in inches stays as computed above, since processing may change the pixel count but
      // not the size wanted on the sheet.
      source.image_path = entry->file_path;
      source.page_index = 0;
      source.page_count = 1;
      source.source_width_px = entry->image_width;
      source.source_height_px = entry->image_height;
      source.crop = {crop.x, crop.y, crop.width, crop.height};
    }
  }
  // Callers that need only the geometry pass 0 and are spared the thumbnail lookup.
  if (with_pixels == 0) return source;
  source.thumbnail = row_preview_image(service, row);
  // The AI-upscaled pixels of a row replace `rgba_pixels` here once AI upscale previews exist;
  // until then the nester reads the file itself.
  return source;
}

// Copies what the layout needs out of the service, so the job can later run without it. Nests
// contribute one source per member. A file contributes itself only with more than one copy and
// while it is not being edited as a single copy; otherwise the source list stays empty and
// run_nest_layout answers with an error text.
NestLayoutJob make_nesting_preview_request(ProductQtRuntimeService& service,
                                           const qtui::PreparationRow& row,
                                           std::int32_t with_pixels,
                                           std::uint64_t max_preview_sheets) {
  const std::int64_t start = preview_now_ns(service);
  NestLayoutJob job;
  job.row_id = row.id;
  job.label = row.title;
  job.layout.title = row.kind == "file" ? sheet_label_name_for_row(row) : row.title;
  job.layout.job_settings = job_settings_for_row(service, row);
  job.layout.display_units =
      static_cast<std::int32_t>(parse_display_units(service.rip_settings.display_units));
  job.layout.max_preview_sheets = max_preview_sheets;
  // Both vector modes use the vector nester, and only vector_grouped also sets the grouped flag.
  // Other mode names fall through to raster nesting.
  job.vector_mode = row.nest_mode == "vector" || row.nest_mode == "vector_grouped";
  job.layout.grouped = row.nest_mode == "vector_grouped";
  job.layout.sheet_annotations = service.rip_settings.sheet_annotations;
  // Raised to one so that the solver is never asked to work with zero threads.
  job.layout.solver_threads = std::max(preview_hardware_threads(service), 1u);
  if (row.kind == "nest") {
    job.layout.nest_id = strip_nest_prefix(row.id);
    for (const qtui::PreparationRow* child : nest_members(service, row.id)) {
      job.layout.sources.push_back(
          make_nest_source_for_row(service, *child, with_pixels, job.vector_mode));
    }
  } else if (row.kind == "file" && row.quantity > 1 &&
             row.id != service.runtime_state.single_copy_edit_row_id) {
    job.layout.nest_id = row.id;
    job.layout.sources.push_back(
        make_nest_source_for_row(service, row, with_pixels, job.vector_mode));
  }
  job.build_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed_ms(service, start)));
  return job;
}

// An empty source list is an ordinary outcome with an error text, not an exception, so the preview
// can show the text as its title.
NestLayoutOutcome run_nest_layout(const NestLayoutJob& job) {
  if (job.layout.sources.empty()) {
    NestLayoutOutcome outcome;
    outcome.error = "No nestable source files are available.";
    return outcome;
  }
  return job.vector_mode ? nest_vector_sheets(job.layout) : nest_raster_sheets(job.layout);
}

// Works only on the request and the given layout function, never on the service. Generation, row
// id and label are copied before the layout runs, so that a failed layout can still be matched to
// its request by the poll.
ProductGuiNestingPreviewTaskCompletion run_nesting_preview_task(
    ProductGuiNestingPreviewTaskRequest request, const NestLayoutFunction& layout) {
  // Lives until the function returns, so the priority scope covers the whole layout.
  const ScopedWorkerThreadPriority lowered;
  ProductGuiNestingPreviewTaskCompletion completion;
  completion.generation = request.generation;
  completion.row_id = request.job.row_id;
  completion.label = request.job.label;
  try {
    completion.outcome = layout ? layout(request.job) : run_nest_layout(request.job);
  } catch (const std::exception& ex) {
    // Clears the outcome first, so the error is not mixed with fields from elsewhere.
    completion.outcome = {};
    completion.outcome.error = std::string("Nesting preview failed: ") + ex.what();
  }
  return completion;
}

// Shows the row as pending without queuing work: the rebuild slot is emptied, and the row's id is
// remembered until schedule_nesting_preview clears it. Raising the generation makes the result of
// a task still running stale. The member count further down serves only the telemetry line for
// nests of more than 24 members.
void defer_nesting_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  RuntimePreviewState& state = preview_state(service);
  ++state.nesting_preview_generation;
  service.preview_title = row.title;
  service.preview_row_id = row.id;
  service.nesting_preview_pending = true;
  service.nesting_preview_row_id = row.id;
  state.deferred_nesting_preview_row = row.id;
  const bool busy = state.nesting_preview.running();
  if (busy) state.nesting_preview.cancel();
  state.nesting_rebuild.reset();
  if (row.kind != "nest") return;
  std::size_t children = 0;
  std::size_t loading = 0;
  for (const qtui::PreparationRow* child : nest_members(service, row.id)) {
    ++children;
    if (file_preview_task_pending(service, child->id)) ++loading;
  }
  if (children > 24) {
    telemetry(service, "event=nesting_preview_deferred child_count=" + std::to_string(children) +
                           " pending_children=" + std::to_string(loading) +
                           " worker_busy=" + (busy ? "1" : "0") + " row=" + row.id);
  }
}

// Puts the request in the one rebuild slot, replacing whatever waited there, so a burst of changes
// ends in one layout of the latest state. Nothing starts here; run_pending_nesting_preview_rebuild
// does that from the poll.
void schedule_nesting_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              std::int32_t with_images, std::uint64_t max_sheets) {
  RuntimePreviewState& state = preview_state(service);
  state.deferred_nesting_preview_row.clear();
  const std::uint64_t generation = ++state.nesting_preview_generation;
  service.preview_title = row.title;
  service.preview_row_id = row.id;
  service.nesting_preview_pending = true;
  service.nesting_preview_row_id = row.id;
  const bool busy = state.nesting_preview.running();
  if (busy) state.nesting_preview.cancel();
  const std::int64_t now = preview_now_ns(service);
  // With a busy worker the rebuild waits for that task to end anyway and needs no delay of its
  // own. Otherwise it becomes due after 1,000,000 ns, which is 1 ms.
  const std::int64_t delay_ns = busy ? 0 : 1000000;
  state.nesting_rebuild = NestingPreviewRebuildSession{
      generation, row.id, row.title, with_images, max_sheets, now, now + delay_ns};
  if (row.kind == "nest") {
    const std::size_t children = nest_members(service, row.id).size();
    if (children > 24) {
      telemetry(service, std::string("event=nesting_preview_scheduled delay_ms=") +
                             (busy ? "0" : "1") + " child_count=" + std::to_string(children) +
                             " max_sheets=" + std::to_string(max_sheets) +
                             " worker_busy=" + (busy ? "1" : "0") + " row=" + row.id);
    }
  }
}

// Callers must check the slot first, as an empty one throws.
NestingPreviewRebuildSession take_nesting_preview_rebuild_session(
    ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  if (!state.nesting_rebuild) {
    throw std::logic_error("Cannot take an empty nesting preview rebuild session");
  }
  NestingPreviewRebuildSession session = std::move(*state.nesting_rebuild);
  // Moving out of an optional leaves it engaged, so the reset is what marks the slot as free.
  // Without it the next poll would find a moved-out session and try to run it.
  state.nesting_rebuild.reset();
  return session;
}

// Returns true only when a request was handed to start_nesting_preview_task, which reports a
// failed start itself. False covers a wait, a refusal and a dropped request alike.
bool run_pending_nesting_preview_rebuild(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  // One layout at a time: a queued rebuild stays in its slot until the running task, usually
  // already cancelled, has ended.
  if (!state.nesting_rebuild || state.nesting_preview.running()) return false;
  const std::int64_t now = preview_now_ns(service);
  if (now < state.nesting_rebuild->due_at) return false;
  const qtui::PreparationRow* found = service.find_row(state.nesting_rebuild->row_id);
  if (found != nullptr && row_uses_nesting_preview(service, *found)) {
    // A copy, because the calls below take the service as changeable, and a pointer into its row
    // list would not survive a change to that list.
    const qtui::PreparationRow row = *found;
    // A member that cannot be read has no size to lay out: the preview says which one instead
    // (its refusal was logged when it came in).
    if (std::string refusal = unreadable_source_refusal(service, row); !refusal.empty()) {
      service.preview_sheets.clear();
      service.preview_title = std::move(refusal);
      state.nesting_rebuild.reset();
      end_nesting_preview_loading(service);
      publish_preview_summary(service);
      return false;
    }
    std::string message;
    // There are three results: true means the layout can start, false with a message means it
    // cannot succeed, and false without a message means the processed sources are still on their
    // way.
    if (nest_processed_sources_ready(service, row, message)) {
      const NestingPreviewRebuildSession session = take_nesting_preview_rebuild_session(service);
      ProductGuiNestingPreviewTaskRequest request;
      request.generation = session.generation;
      request.enqueued_at = session.enqueued_at;
      // The job is built only now, not when it was scheduled, so it reflects the row and its
      // members at the moment of starting.
      request.job =
          make_nesting_preview_request(service, row, session.with_images, session.max_sheets);
      start_nesting_preview_task(service, std::move(request));
      return true;
    }
    if (!message.empty()) {
      service.preview_sheets.clear();
      service.preview_title = message;
      set_runtime_status_text(service.runtime_state, message);
      service.runtime_state.append_log_line("[WARN] " + message);
      // Emptying the slot ends the attempt; left filled, it would repeat the same warning with
      // each poll.
      state.nesting_rebuild.reset();
      end_nesting_preview_loading(service);
      publish_preview_summary(service);
      return false;
    }
    // Keeps the session in its slot and tries again in 75 ms, with its generation and enqueue time
    // unchanged, so the reported wait covers the retries as well.
    state.nesting_rebuild->due_at = now + 75 * 1000000LL;
    return false;
  }
  const NestingPreviewRebuildSession session = take_nesting_preview_rebuild_session(service);
  // Reached when the row is gone or no longer uses a nesting preview. The pending state is cleared
  // only if no newer generation has taken it over.
  if (session.generation == state.nesting_preview_generation) end_nesting_preview_loading(service);
  return false;
}

void start_nesting_preview_task(ProductQtRuntimeService& service,
                                ProductGuiNestingPreviewTaskRequest request) {
  RuntimePreviewState& state = preview_state(service);
  service.nesting_preview_pending = true;
  service.nesting_preview_row_id = request.job.row_id;
  const std::int64_t now = preview_now_ns(service);
  // Zero means that no enqueue time was given. Taking the current time makes the wait zero rather
  // than a span counted from the clock's origin.
  if (request.enqueued_at == 0) request.enqueued_at = now;
  const std::size_t sources = request.job.layout.sources.size();
  if (sources > 24) {
    telemetry(service, "event=nesting_preview_task_start wait_ms=" +
                           std::to_string((now - request.enqueued_at) / 1000000) +
                           " sources=" + std::to_string(sources) + " max_preview_sheets=" +
                           std::to_string(request.job.layout.max_preview_sheets) + " vector=" +
                           (request.job.vector_mode ? "1" : "0") + " row=" + request.job.row_id);
  }
  // The layout function is captured by value, so the worker holds its own copy and does not reach
  // into the preview state while the GUI side changes it.
  NestingPreviewTaskFunction task = [layout =
                                         state.nest_layout](ProductGuiNestingPreviewTaskRequest r) {
    return run_nesting_preview_task(std::move(r), layout);
  };
  if (state.nesting_task_unavailable) task = nullptr;
  // The request is moved away here, so its row id and source count have to be read above.
  if (!state.nesting_preview.start(std::move(request), std::move(task))) {
    end_nesting_preview_loading(service);
    set_runtime_status_text(service.runtime_state, "Nesting preview task could not start.");
    service.runtime_state.append_log_line("[ERROR] Nesting preview task could not start.");
  }
}

// Drives the whole cycle and does at most one step per call: start a waiting rebuild if there is
// no task, leave an unfinished task alone, or collect a finished one and then look at the slot
// again.
void poll_nesting_preview_task(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  if (!state.nesting_preview.has_task()) {
    run_pending_nesting_preview_rebuild(service);
    return;
  }
  std::optional<CollectedNestingPreview> collected;
  try {
    collected = state.nesting_preview.collect();
  } catch (const std::exception& ex) {
    service.runtime_state.append_log_line(std::string("[WARN] Nesting preview failed: ") +
                                          ex.what());
    // A failed task must not block the request queued behind it. The pending state ends only when
    // nothing else waits.
    if (state.nesting_rebuild) {
      run_pending_nesting_preview_rebuild(service);
    } else {
      end_nesting_preview_loading(service);
    }
    return;
  }
  if (!collected) return;
  const std::int64_t now = preview_now_ns(service);
  const std::int64_t worker_ms = (now - collected->started_at) / 1000000;
  const std::int64_t total_ms = (now - collected->enqueued_at) / 1000000;
  ProductGuiNestingPreviewTaskCompletion& completion = collected->completion;
  const qtui::PreparationRow* focused = selected_nest_row(service);
  // A result is shown only if no newer request was made and its row is still the focused one and
  // still uses a nesting preview. If the user has moved from nest A to nest B, the late result for
  // A is measured and dropped.
  const bool current = completion.generation == state.nesting_preview_generation &&
                       focused != nullptr && focused->id == completion.row_id &&
                       row_uses_nesting_preview(service, *focused);
  const bool cancelled = completion.outcome.report.cancelled;
  // Written before the result is applied, because applying moves the preview sheets out and the
  // sheet count would then no longer be right.
  if (worker_ms >= 75 || total_ms >= 250 || collected->source_count >= 25) {
    telemetry(service,
              "event=nesting_preview_task_done worker_ms=" + std::to_string(worker_ms) +
                  " total_ms=" + std::to_string(total_ms) +
                  " requested_sources=" + std::to_string(collected->source_count) +
                  " requested_max_preview_sheets=" + std::to_string(collected->max_preview_sheets) +
                  " result_sheets=" + std::to_string(completion.outcome.preview_sheets.size()) +
                  " ok=" + (completion.outcome.ok ? "1" : "0") +
                  " current=" + (current ? "1" : "0") + " cancelled=" + (cancelled ? "1" : "0") +
                  " row=" + completion.row_id);
  }
  if (current && !cancelled) {
    apply_nest_preview_completion(service, completion);
    // The notes are still intact here, as applying the completion takes only the sheets from it.
    for (const std::string& line : completion.outcome.notes) {
      if (!line.empty()) service.runtime_state.append_log_line(line);
    }
  }
  // While a rebuild waits, the loading state is left to it, so the preview does not appear
  // finished between two layouts.
  if (state.nesting_rebuild) {
    run_pending_nesting_preview_rebuild(service);
  } else {
    end_nesting_preview_loading(service);
  }
}

// ---- nest results ------------------------------------------------------------------------

void apply_nest_result_to_row(ProductQtRuntimeService& service, const std::string& nest_row_id,
                              const NestLayoutOutcome& outcome) {
  qtui::PreparationRow* nest = service.find_row(nest_row_id);
  if (nest == nullptr || nest->kind != "nest") return;
  std::map<std::string, std::int32_t> counts;
  std::map<std::string, std::string> reasons;
  std::int32_t total = 0;
  for (const UnplacedItem& item : outcome.layout.unplaced) {
    ++total;
    ++counts[item.source_id];
    // Keeps the first reason given for each source; later ones for the same source are ignored.
    if (!item.reason.empty() && reasons[item.source_id].empty())
      reasons[item.source_id] = item.reason;
  }
  nest->unplaced_count = total;
  nest->unplaced_text.clear();
  // The map is ordered by source id, so the nest shows the reason of the lowest id, not of the
  // item that failed first.
  for (const auto& [id, reason] : reasons) {
    if (!reason.empty()) {
      nest->unplaced_text = reason;
      break;
    }
  }
  NestMemberCount files;
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "nest_file" || row.parent_id != nest_row_id) continue;
    files.add(row);
    // The layout names a source by the row it was made from (the nest file's own id); the
    // source row's id is accepted too.
    std::string source = row.id;
    if (counts.count(source) == 0) source = source_id_of_nest_file(row.id, nest_row_id);
    const auto count = counts.find(source);
    row.unplaced_count = count == counts.end() ? 0 : count->second;
    const auto reason = reasons.find(source);
    row.unplaced_text = reason == reasons.end() ? std::string() : reason->second;
  }
  // The loop changes rows in place and neither adds nor removes any, so the nest found at the top
  // is still there and needs no second null check.
  nest = service.find_row(nest_row_id);
  std::string summary;
  // A layout without sheets passes on an empty summary, since there is no sheet to describe.
  if (!outcome.layout.sheets.empty()) {
    const double width = layout_sheet_width_in(job_settings_for_row(service, *nest));
    summary = nest_sheet_summary_text(outcome.layout.sheets, width, service.rip_settings.display_units);
  }
  set_nest_sheet_summary(service, *nest, files, summary);
}

// Takes the completion as changeable because it moves the sheets out; afterwards the outcome's
// preview_sheets must not be relied on.
void apply_nest_preview_completion(ProductQtRuntimeService& service,
                                   ProductGuiNestingPreviewTaskCompletion& completion) {
  NestLayoutOutcome& outcome = completion.outcome;
  if (outcome.report.cancelled) return;
  // A failed layout that names unplaced items still updates the rows, so the reasons are visible
  // there. A failure without any leaves the rows' earlier counts in place.
  if (outcome.ok || !outcome.layout.unplaced.empty()) {
    apply_nest_result_to_row(service, completion.row_id, outcome);
  }
  if (outcome.ok && !outcome.preview_sheets.empty()) {
    // Taken, not copied: items the completion still shared would each be copied by the put of
    // their pictures.
    std::vector<qtui::PreviewSheet> sheets = std::move(outcome.preview_sheets);
    for (qtui::PreviewSheet& sheet : sheets) {
      // A sheet that names no anchor takes the id of its first item. Sheets with a key of their
      // own, or with no items, are left alone.
      if (sheet.source_anchor_key.empty() && !sheet.items.empty()) {
        sheet.source_anchor_key = sheet.items.front().id;
        sheet.source_anchor_mapping = true;
      }
    }
    // The sheets go into the service before the thumbnails are put on, as
    // reapply_preview_thumbnails receives only the service and the row id.
    service.preview_sheets = std::move(sheets);
    reapply_preview_thumbnails(service, completion.row_id);
    service.preview_title = service.preview_sheets.front().title.empty()
                                ? completion.label
                                : service.preview_sheets.front().title;
  } else {
    // Old sheets are cleared on failure so that an outdated layout does not stand under the error
    // title.
    service.preview_sheets.clear();
    service.preview_title =
        !outcome.error.empty() ? outcome.error : completion.label + " preview unavailable";
  }
  publish_preview_summary(service);
}

// Can be called whenever pictures need putting on again, not only after a layout; a row that is
// gone or no longer uses a nesting preview is ignored.
void reapply_preview_thumbnails(ProductQtRuntimeService& service, const std::string& row_id) {
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr || !row_uses_nesting_preview(service, *row)) return;
  // A file with several copies is its own only picture source, while a nest draws on its members.
  // The list holds pointers to rows, so it is used at once and not kept.
  const std::vector<const qtui::PreparationRow*> rows =
      row->kind == "file" ? std::vector<const qtui::PreparationRow*>{row} : nest_members(service, row_id);
  put_layout_pictures(service, row_id, rows);
}

}  // namespace ryn::gui::runtime
