/*
 * Turns row ids into RIP requests and hands them to the pre-RIP check. What needs the service is
 * checked and copied on the GUI thread in start_rip_from_selection; source probes and sheet layout
 * are put off into a RowRipPreparation, whose run() works from those copies on the check's thread
 * and whose finish() later puts the result, or a refusal, into the request. Refusals are gathered
 * over the batch, and one is enough to stop it. When nothing is refused but files are still being
 * read, the batch waits and comes back through the same entry.
 */
#include "runtime/rip_start/send_to_rip.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "ai/ai_upscale_plan.h"
#include "core/display_units.h"
#include "ai/realesrgan_runtime.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "hotfolder/source_state.h"
#include "input/import/import_cache.h"
#include "input/import/import_session.h"
#include "input/base/source_identity.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_row_source.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/nest_layout_watch.h"
#include "runtime/jobs/rip_batch_refusal.h"
#include "runtime/jobs/rip_work_sweep.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_layout_rows.h"
#include "runtime/jobs/rip_request_preparation.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/ai_upscale_preview.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/rip_output_preview_sheets.h"
#include "runtime/rip_start/rip_listing_wait_send.h"
#include "runtime/rip_start/rip_request_start.h"
#include "settings/output_naming.h"

namespace ryn::gui::runtime {

namespace {

constexpr const char* kNoSourcePath = "Selected RIP item has no source path.";
constexpr const char* kNoLayoutSourcePath = "Selected RIP layout has no source path.";

qtui::CommandResult reported(ProductQtRuntimeService& service, std::string code,
                             std::string message) {
  return report_command_failure(service.runtime_state, std::move(message), std::move(code));
}

void warn(ProductQtRuntimeService& service, const std::string& message) {
  log_warning(service.runtime_state, message);
}

std::string title_or_id(const qtui::PreparationRow& row) {
  return row.title.empty() ? row.id : row.title;
}

// One check over a row: a file or nest member by itself, a nest through its members in order.
template <class Check>
bool check_row_or_members(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                          Check check) {
  // Kinds other than file, nest_file and nest pass without being checked, and so does a nest
  // without members.
  if (row.kind == "file" || row.kind == "nest_file") return check(row);
  if (row.kind != "nest") return true;
  // The check may not change the list; copy the members first all the same.
  std::vector<qtui::PreparationRow> members;
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind == "nest_file" && member.parent_id == row.id) members.push_back(member);
  }
  // The first member that fails ends the loop, so a message the check wrote is about that member
  // and is not overwritten by a later one.
  for (const qtui::PreparationRow& member : members) {
    if (!check(member)) return false;
  }
  return true;
}

// The verdict as a number: 0 goes on, 1 means the row has no metadata, 2 that its file is gone, 3
// that the file changed. The order counts: a row with metadata but no recorded identity passes,
// because there is nothing to compare with, and a file that is gone is told as gone before any
// change is considered.
RowSourceCheck decide_row_source_check(bool has_meta, bool has_identity, bool exists,
                                       bool changed) {
  if (!has_meta) return 1;
  if (!has_identity) return 0;
  if (!exists) return 2;
  if (changed) return 3;
  return 0;
}

// One zero side is enough; the position does not count.
bool is_empty(const CropRect& r) { return r.width == 0 || r.height == 0; }

// The path beside which a job's outputs go when no custom output folder is set: the operator's
// own file, never the system's copy of it (a file extracted from a ZIP archive names the archive).
bool output_source_path(const RipSettings& settings, const std::string& source,
                        std::string& out, std::string& error) {
  // Set before the tests so that the custom-folder case can return at once: the source's own
  // folder plays no part in the output path then. On failure `out` still holds the source, so
  // callers have to go by the result and not by `out`.
  out = source;
  if (settings.custom_output_folder_enabled) return true;
  const std::optional<std::string> origin = managed_import_origin(source);
  if (origin) {
    out = *origin;
    return true;
  }
  error = "Cannot tell which ZIP archive " + output_stem_from_path(source) +
          " came from, so its printer file has no folder beside it. Import the archive again or "
          "choose a custom output folder.";
  return false;
}

// Auto AI upscale in the image-processing settings upscales the items of nests at RIP; a single
// file it would upscale is ripped as it is unless its preview's AI upscale made the copy. The
// operator asked for the effect, so the RIP says that it goes without it, and why.
void warn_single_file_not_upscaled(ProductQtRuntimeService& service,
                                   const qtui::PreparationRow& row,
                                   const RuntimeFilePreviewMeta& meta, float width_in,
                                   float height_in) {
  // Repeats the decision on the pixel size and print size of the row to find out whether upscaling
  // would have applied. It changes nothing on the row or the request; its outcome is the warning
  // in the log.
  AiUpscaleDecisionInput input;
  input.settings = normalize_image_processing_settings(service.image_processing);
  input.source_width_px = meta.pixel_width;
  input.source_height_px = meta.pixel_height;
  input.print_width_in = width_in;
  input.print_height_in = height_in;
  const AiUpscaleDecision decision = decide_ai_upscale(input);
  if (!decision.upscale) return;
  const RealEsrganRuntime runtime = find_realesrgan_runtime();
  // A missing upscaler is named as the reason before the preview's switch, since turning that
  // switch on would not help without it.
  const std::string reason =
      !runtime.available ? (runtime.error.empty() ? std::string("the AI upscaler is not available")
                                                  : runtime.error)
                         : std::string("a single file is upscaled at RIP only when its preview's "
                                       "AI upscale is on.");
  // The casts drop the fraction: an effective 149.8 DPI is written as 149.
  warn(service, "AI upscale below " + std::to_string(static_cast<int>(input.settings.ai_upscale_below_dpi)) +
                    " DPI is on, but " + title_or_id(row) + " (" +
                    std::to_string(static_cast<int>(decision.effective_dpi)) +
                    " DPI) is ripped without it: " + reason);
}

}  // namespace

// Cuts up to and including the first underscore: "12_logo_a" becomes "logo_a", while an id without
// an underscore comes back whole.
std::string strip_item_name_prefix(const std::string& id) {
  const std::size_t underscore = id.find('_');
  return underscore == std::string::npos ? id : id.substr(underscore + 1);
}

// Counts copies one by one and groups them under the name shown to the operator. Unplaced items A,
// A and B give a count of 3, with 2 copies under A and 1 under B. Where copies of one name carry
// different reasons, the last one that is not empty is kept.
UnplacedItemsSummary summarize_unplaced_items(const ProductGuiNestingPreviewCompletion& layout) {
  UnplacedItemsSummary summary;
  for (const UnplacedItem& item : layout.layout.unplaced) {
    ++summary.count;
    const std::string name =
        item.display_name.empty() ? strip_item_name_prefix(item.id) : item.display_name;
    ++summary.copies_by_name[name];
    if (!item.reason.empty()) summary.text_by_name[name] = item.reason;
  }
  return summary;
}

// Looks at the unplaced list and not at whether the layout succeeded; callers test that
// separately. Two items left over from a nest titled Shirts read: "Nest 'Shirts' cannot be sent to
// RIP because 2 items do not fit the current sheet settings."
bool check_nest_fits_sheet_settings(const ProductGuiNestingPreviewCompletion& layout,
                                    const std::string& nest_title, std::string& message) {
  message.clear();
  const UnplacedItemsSummary summary = summarize_unplaced_items(layout);
  if (summary.count == 0) return true;
  message = nest_title.empty() ? std::string("Selected nest") : "Nest '" + nest_title + "'";
  message += " cannot be sent to RIP because " + std::to_string(summary.count);
  message += summary.count == 1 ? " item does" : " items do";
  message += " not fit the current sheet settings.";
  return false;
}

bool check_row_auto_crop_ready_for_rip(ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row, std::string& message) {
  std::string detail;
  // The message is written on failure only, which is why the check over a whole nest clears it
  // before it starts.
  if (auto_crop_ready_for_row(service, row.id, detail)) return true;
  message = detail.empty() ? std::string("Auto Crop is not ready for RIP.") : detail;
  if (!row.title.empty()) message = row.title + ": " + message;
  return false;
}

bool check_rip_auto_crop_ready(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               std::string& message) {
  message.clear();
  return check_row_or_members(service, row, [&](const qtui::PreparationRow& r) {
    return check_row_auto_crop_ready_for_rip(service, r, message);
  });
}

// Copies out of the service what the later look at the file needs. check_row_source_probe then
// works from the copy alone, so it can run on the check's thread while the list changes.
RowSourceProbe row_source_probe(ProductQtRuntimeService& service,
                                const qtui::PreparationRow& row) {
  RowSourceProbe probe;
  probe.row_id = row.id;
  probe.label = title_or_id(row);
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  probe.has_meta = meta != nullptr;
  // An identity with an empty path counts as none, and such a row passes the source check.
  probe.has_identity = probe.has_meta && meta->has_identity && !meta->identity.normalized_path.empty();
  if (probe.has_identity) probe.identity = meta->identity;
  return probe;
}

// Compares the recorded identity with the file as it is now. The label is filled when the check
// fails, with the classifier's reason in brackets behind the row's name, and is cleared otherwise.
RowSourceCheck check_row_source_probe(const RowSourceProbe& probe, std::string* label) {
  if (label != nullptr) label->clear();
  // Without an identity the state stays 0, which reads below as present and unchanged; the verdict
  // then rests on has_meta alone.
  int state = 0;
  std::string text;
  if (probe.has_identity) {
    SourceStateClassification classified = classify_source_state(validate_source(probe.identity));
    state = static_cast<int>(classified.state);
    text = std::move(classified.reason);
  }
  // Of the classified states, 1 is taken as a file that is gone and 2 and 3 as one that changed;
  // other states let the row pass.
  const RowSourceCheck result =
      decide_row_source_check(probe.has_meta, probe.has_identity, state != 1, state == 2 || state == 3);
  if (result != 0 && label != nullptr) {
    *label = probe.label;
    if (probe.has_identity && !text.empty()) *label += " (" + text + ")";
  }
  return result;
}

// Probe and check in one step on the calling thread. A batch takes the two halves apart instead,
// so that the files of a large nest are not looked at on the GUI thread.
RowSourceCheck check_row_source_unchanged(ProductQtRuntimeService& service,
                                          const qtui::PreparationRow& row, std::string* label) {
  return check_row_source_probe(row_source_probe(service, row), label);
}

// Meant for a failed check: any status other than 2 and 3 ends as "entry missing", so 0 must be
// sorted out before the call, as both callers here do.
RipSourceGuardFailure rip_source_guard_failure_result(RowSourceCheck status,
                                                      const std::string& detail) {
  RipSourceGuardFailure failure;
  if (status == 2) {
    failure = {"product_gui_runtime.rip_source_guard_missing", "RIP source disappeared"};
  } else if (status == 3) {
    failure = {"product_gui_runtime.rip_source_guard_drifted",
               "RIP source was replaced or updated"};
  } else {
    failure = {"product_gui_runtime.rip_source_guard_entry_missing",
               "RIP source entry is missing"};
  }
  if (!detail.empty()) failure.message += ": " + detail;
  return failure;
}

// Both texts begin with a space because they are appended straight to the end of the refusal's
// message.
std::string source_changed_advice(bool nest) {
  return nest ? " To rip its files as they are now, right-click the nest and choose \"Use Files as "
                "They Are Now\"; or put the file back as it was."
              : " To rip the file as it is now, right-click its row and choose \"Use File as It Is "
                "Now\"; or put the file back as it was.";
}

bool check_rip_source_guard(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                            std::string& message, std::string& code) {
  message.clear();
  code.clear();
  // For a nest, `code` and `message` describe the first member that failed; the members after it
  // are not looked at.
  return check_row_or_members(service, row, [&](const qtui::PreparationRow& r) {
    std::string detail;
    const RowSourceCheck status = check_row_source_unchanged(service, r, &detail);
    if (status == 0) return true;
    RipSourceGuardFailure failure = rip_source_guard_failure_result(status, detail);
    code = std::move(failure.code);
    message = std::move(failure.message);
    return false;
  });
}

// Picks the file to rip in a fixed order: a running AI upscale refuses, processed effects come
// before the upscaled copy, then the finished upscale, then the row's own file. A failure is told
// through `error` while the path may be filled all the same, so callers test the error first.
RipSourceResolution resolve_rip_job_source(ProductQtRuntimeService& service,
                                           const qtui::PreparationRow& row,
                                           const RuntimeFilePreviewMeta& meta) {
  RipSourceResolution source;
  source.path = meta.source_path.empty() ? row.subtitle : meta.source_path;
  source.page_index = meta.page_index;
  source.page_count = meta.page_count == 0 ? 1 : meta.page_count;
  source.crop_x = static_cast<std::int32_t>(meta.crop.x);
  source.crop_y = static_cast<std::int32_t>(meta.crop.y);
  source.crop_width = static_cast<std::int32_t>(meta.crop.width);
  source.crop_height = static_cast<std::int32_t>(meta.crop.height);
  if (source.path.empty()) {
    source.error = kNoSourcePath;
    return source;
  }
  ProductQtRuntimeHooks& hooks = service.hooks();
  const AiUpscaleRipState upscale = ai_upscale_rip_state_for_row(service, row.id);
  if (upscale.on && upscale.running) {
    source.error = "RIP is waiting for AI upscale to finish.";
    return source;
  }
  // Effects are asked about before the upscaled copy, so a row with effects does not reach the
  // upscale branch below. A processed result comes back whole, its own error included, with a page
  // count of 0 read as 1.
  if (hooks.row_has_processed_effects(service, row.id)) {
    std::optional<RipSourceResolution> processed =
        resolve_processed_rip_source_for_entry(service, row, row.id);
    if (processed) {
      if (processed->page_count == 0) processed->page_count = 1;
      return *processed;
    }
    return source;
  }
  if (!upscale.on) return source;
  // The overload with an error code does not throw; a path that cannot be looked at counts as
  // missing.
  std::error_code ec;
  if (upscale.output_path.empty() || !std::filesystem::exists(upscale.output_path, ec)) {
    source.error = "AI upscale output is not available for RIP.";
    return source;
  }
  source.path = upscale.output_path;
  // The upscaled copy holds the one page it was made from, so the source's page number no longer
  // applies to it.
  source.page_index = 0;
  source.page_count = 1;
  source.uses_ai_upscale = true;
  const CropRect original{meta.crop.x, meta.crop.y, meta.crop.width, meta.crop.height};
  CropRect crop = is_empty(original) ? CropRect{} : original;
  // The stored crop is in pixels of the original file and has to be carried over to the larger
  // copy, whose size is read from the file itself. For a 1000 x 800 source upscaled to 4000 x
  // 3200, a crop at 100, 50 of 400 x 300 becomes 400, 200 of 1600 x 1200.
  if (!is_empty(crop)) {
    const RuntimeFilePreviewMeta upscaled =
        hooks.probe_file_preview_meta(service, upscale.output_path, 0, service.image_processing);
    if (upscaled.loaded && upscaled.pixel_width != 0 && upscaled.pixel_height != 0) {
      const CropRect scaled = rescale_crop_rect(crop, meta.pixel_width, meta.pixel_height,
                                         upscaled.pixel_width, upscaled.pixel_height);
      if (!is_empty(scaled)) crop = scaled;
    }
  }
  source.crop_x = static_cast<std::int32_t>(crop.x);
  source.crop_y = static_cast<std::int32_t>(crop.y);
  source.crop_width = static_cast<std::int32_t>(crop.width);
  source.crop_height = static_cast<std::int32_t>(crop.height);
  return source;
}

namespace {

// The layout job of a nest (or multi-copy file) row, made on the calling thread; nothing with
// `error` while a member's processed pixels are still being prepared.
std::optional<NestLayoutJob> nest_layout_job(ProductQtRuntimeService& service,
                                             const qtui::PreparationRow& row, bool with_pixels,
                                             std::uint64_t max_preview_sheets, std::string& error) {
  // Readiness is tested before the request is made, because the request takes the row's pixels as
  // they stand at that moment.
  if (!nest_processed_sources_ready(service, row, error)) {
    if (error.empty()) error = "Processed nesting pixels are still preparing.";
    return std::nullopt;
  }
  NestLayoutJob job =
      make_nesting_preview_request(service, row, with_pixels ? 1 : 0, max_preview_sheets);
  // A single-copy file row of several pages is laid out by itself, one item per page.
  if (job.layout.sources.empty() && row.kind == "file") {
    // Reached for a file row only; a nest without sources keeps its empty list and goes on to the
    // layout as it is.
    job.layout.nest_id = row.id;
    job.layout.sources.push_back(
        make_nest_source_for_row(service, row, with_pixels ? 1 : 0, job.vector_mode));
  }
  return job;
}

// Any thread.
ProductGuiNestingPreviewCompletion run_nest_layout_job(const NestLayoutJob& job) {
  ProductGuiNestingPreviewCompletion layout = run_nest_layout(job);
  // A contour nest with nothing in it still gets a report that names its mode, so a reader of the
  // report can tell it from a nest of another kind.
  if (job.vector_mode && job.layout.sources.empty()) {
    layout.report.present = true;
    layout.report.mode = job.layout.grouped ? "grouped" : "mixed";
  }
  return layout;
}

}  // namespace

// The layout made in one go on the calling thread, for callers that can wait for it. If the job
// cannot be made, a completion that carries just the error comes back; Send to RIP takes the two
// halves separately instead.
ProductGuiNestingPreviewCompletion build_nest_layout_request(ProductQtRuntimeService& service,
                                                             const qtui::PreparationRow& row,
                                                             bool with_pixels,
                                                             std::uint64_t max_preview_sheets) {
  std::string error;
  const std::optional<NestLayoutJob> job =
      nest_layout_job(service, row, with_pixels, max_preview_sheets, error);
  if (!job) {
    ProductGuiNestingPreviewCompletion failed;
    failed.error = error;
    return failed;
  }
  return run_nest_layout_job(*job);
}

void add_row_processed_source(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              RowProcessedSources& sources) {
  std::optional<RipSourceResolution> source =
      resolve_processed_rip_source_for_entry(service, row, row.id);
  // A nest member can be known under two ids: its own row id is tried first, then the id of the
  // file row it came from. Whichever answers, the result is filed under the member's row id, since
  // the layout's items are looked up by that.
  if (!source && row.kind == "nest_file") {
    source = resolve_processed_rip_source_for_entry(service, row,
                                                    source_id_of_nest_file(row.id, row.parent_id));
  }
  // Stored even when nothing was found. The empty entry marks the row as asked, so that several
  // copies of it on the sheets do not resolve it again.
  sources[row.id] = std::move(source);
}

// Points laid-out items at their processed files. Items are changed one after the other, so on
// failure some may be changed already and the caller has to drop the layout, as RowRipPreparation
// does by refusing the row.
bool apply_row_processed_sources(const RowProcessedSources& sources, std::vector<Sheet>& sheets,
                                 std::string& error) {
  error.clear();
  for (Sheet& sheet : sheets) {
    for (SheetItem& item : sheet.items) {
      // Items carry their row's id as the source id; copies add a suffix to the item id.
      auto found = item.source_id.empty() ? sources.end() : sources.find(item.source_id);
      if (found == sources.end() && !item.id.empty()) found = sources.find(item.id);
      // No entry, or an entry without a processed source, means that the item keeps the image it
      // was laid out with.
      if (found == sources.end() || !found->second) continue;
      const RipSourceResolution& source = *found->second;
      if (!source.error.empty()) {
        error = source.error;
        return false;
      }
      if (source.path.empty()) {
        error = kNoLayoutSourcePath;
        return false;
      }
      // Laid out from that file already: the layout's crop matches the item's size.
      if (item.image_path == source.path && item.page_index == source.page_index) continue;
      item.image_path = source.path;
      item.page_index = source.page_index;
      item.page_count = source.page_count == 0 ? 1 : source.page_count;
      // The resolution holds signed numbers and the crop unsigned ones; without the clamp a
      // position of -5 would wrap to 4294967291.
      item.crop = PixelCrop{static_cast<std::uint32_t>(std::max(0, source.crop_x)),
                            static_cast<std::uint32_t>(std::max(0, source.crop_y)),
                            static_cast<std::uint32_t>(std::max(0, source.crop_width)),
                            static_cast<std::uint32_t>(std::max(0, source.crop_height))};
    }
  }
  return true;
}

bool apply_processed_sources_to_layout(ProductQtRuntimeService& service,
                                       std::vector<Sheet>& sheets, std::string& error) {
  RowProcessedSources sources;
  for (const Sheet& sheet : sheets) {
    for (const SheetItem& item : sheet.items) {
      // Both ids are tried because an item may be known by either. Ten copies of one row share a
      // source id and so resolve it once; an id that belongs to no row is passed over.
      for (const std::string* id : {&item.source_id, &item.id}) {
        if (id->empty() || sources.count(*id) != 0) continue;
        if (const qtui::PreparationRow* row = service.find_row(*id)) {
          add_row_processed_source(service, *row, sources);
        }
      }
    }
  }
  return apply_row_processed_sources(sources, sheets, error);
}

namespace {

using Preparations = std::map<std::string, std::shared_ptr<RipRequestPreparation>>;

// The check over the batch; what grows with the batch's sources (`preparations`, by job id) is
// made on the check's thread once the policy allows RIP, and the verdict's admission takes it
// into the requests.
qtui::CommandResult start_prepared_rip_guard_task(ProductQtRuntimeService& service,
                                                  RuntimeRipJobCoordinator& coordinator,
                                                  std::vector<RuntimeRipJobRequest> requests,
                                                  Preparations preparations,
                                                  bool from_selection,
                                                  const qtui::UiWindowContext& window,
                                                  PreRipUpdateStage update_stage) {
  // 0 means the check was started, 1 that there was nothing to check, 2 that the coordinator did
  // not take the batch. The switch at the end turns this into the command's result.
  int status = 0;
  if (requests.empty()) {
    status = 1;
  } else {
    // The closure and the job state share the same preparation objects. What run() leaves in them
    // on the check's thread is what finish() later reads, so they must not be copied by value.
    std::vector<std::shared_ptr<RipRequestPreparation>> work;
    for (const auto& [job_id, preparation] : preparations) work.push_back(preparation);
    // The update stage and the policy come first, so a RIP that is not allowed costs no file
    // checks and no layout. The closure owns its stage and its list, because it outlives this
    // call.
    auto policy = [update_stage = std::move(update_stage), work = std::move(work)] {
      PreRipPolicyGuardResult verdict = run_pre_rip_policy(update_stage);
      if (verdict.allow_rip) {
        for (const std::shared_ptr<RipRequestPreparation>& preparation : work) preparation->run();
      }
      return verdict;
    };
    status = coordinator.submit_with_pre_rip_guard(window.native_window_id, std::move(requests),
                                                   std::move(policy)) == 0
                 ? 0
                 : 2;
    // After the submission: an earlier verdict it took first was admitted with its own.
    if (status == 0) {
      RuntimeRipJobState& state = rip_job_state(service);
      state.preparations = std::move(preparations);
      state.preparations_from_selection = from_selection;
      // The rows are shown from the coordinator's list, since `requests` was moved into the
      // submission and may no longer be read here.
      show_rip_layout_rows(service, coordinator.pending_requests);
    }
  }
  switch (status) {
    case 0:
      return qtui::CommandResult{0, "product_gui_runtime.pre_rip_guard_started",
                                 "Pre-RIP policy check started."};
    case 1:
      return make_failed_result("product_gui_runtime.pre_rip_guard_empty",
                                "No RIP request is ready for preflight.");
    default:
      return make_failed_result("product_gui_runtime.pre_rip_guard_inflight",
                                "Pre-RIP policy check is already running.");
  }
}

}  // namespace

// For requests that are complete as they stand: no preparation is attached, so the check's thread
// runs the policy and nothing more. The batch is not counted as the operator's selection.
qtui::CommandResult start_runtime_pre_rip_guard_task(ProductQtRuntimeService& service,
                                                     RuntimeRipJobCoordinator& coordinator,
                                                     std::vector<RuntimeRipJobRequest> requests,
                                                     const qtui::UiWindowContext& window,
                                                     PreRipUpdateStage update_stage) {
  return start_prepared_rip_guard_task(service, coordinator, std::move(requests), {}, false,
                                       window, std::move(update_stage));
}

namespace {

// A step of Send to RIP that refuses the batch as such gives the command's result; none goes
// on.
using Refusal = std::optional<qtui::CommandResult>;
// A step that refuses one row: the row is named with the others that stop the batch.
using RowRefusal = std::optional<RipRowRefusal>;

RipRowRefusal row_refusal(const std::string& row_id, const std::string& label, std::string code,
                          std::string message, bool reported = true, bool logged = false) {
  return RipRowRefusal{row_id, label, std::move(code), std::move(message), reported, logged};
}

// The source beside which a layout's printer files go: a file row's source; a nest has none
// (its subtitle is a label), so its output folder follows the first placed item's source.
std::string layout_output_source(const std::string& row_source, const std::vector<Sheet>& sheets) {
  std::string source = row_source;
  for (const Sheet& sheet : sheets) {
    // The inner break leaves just the loop over one sheet's items; this test ends the outer loop
    // too, and it also lets a source that was passed in win outright. The result is empty when no
    // item names an image.
    if (!source.empty()) break;
    for (const SheetItem& item : sheet.items) {
      if (!item.image_path.empty()) {
        source = item.image_path;
        break;
      }
    }
  }
  return source;
}

// One row's part of Send to RIP that grows with its sources: the look at every source file
// (a nest has thousands) and, for a sheet job, the layout of its items with the processed
// sources put in. Everything it reads was taken from the service on the GUI thread.
class RowRipPreparation final : public RipRequestPreparation {
 public:
  // One probe for a file, one per member for a nest, copied from the service before the batch is
  // submitted.
  std::vector<RowSourceProbe> sources;
  // A sheet job's layout; empty for a single file.
  std::optional<NestLayoutJob> layout_job;
  // The processed files by row id, resolved on the GUI thread. An empty entry means that the row
  // has none.
  RowProcessedSources processed;
  std::string row_id;
  std::string row_title;
  // The file the printer files go beside: a file row's source; for a nest its first member's,
  // never a sheet item's image, which may be a processed copy in the cache.
  std::string row_source;
  bool nest = false;
  bool printer_output = false;
  // A contour nest's layout: its row follows it and the operator may stop or cancel it.
  std::shared_ptr<NestLayoutWatch> watch;
  // Called, when set, right before the layout starts and on the same thread as the layout.
  std::function<void(const NestLayoutRequest&)> before_layout;

  std::shared_ptr<NestLayoutWatch> layout_watch() const override { return watch; }

  // Works from the fields alone and does not touch the service. It stops at the first problem and
  // leaves it in the private fields; finish() reads those afterwards and words the refusal, as
  // messages and row updates belong to the GUI thread.
  void run() override {
    // Set before the work, so that a run that threw still counts as done and finish() reports its
    // failure instead of starting over.
    ran_ = true;
    try {
      for (const RowSourceProbe& probe : sources) {
        std::string detail;
        const RowSourceCheck status = check_row_source_probe(probe, &detail);
        if (status == 0) continue;
        guard_failure_ = rip_source_guard_failure_result(status, detail);
        // A changed file can be taken as it is now, so this case adds the advice and remembers the
        // row for its menu. A missing file or entry has no such way out.
        if (status == 3) {
          changed_row_ = probe.row_id;
          guard_failure_->message += source_changed_advice(nest);
        }
        return;
      }
      if (!layout_job) return;
      if (before_layout) before_layout(layout_job->layout);
      layout_ = run_nest_layout_job(*layout_job);
      layout_job.reset();  // its sources hold every item's thumbnail
      // Items left over, a failed search and an empty result are left as they are for finish(),
      // which tells them apart in this same order.
      if (!layout_.layout.unplaced.empty() || !layout_.ok || layout_.layout.sheets.empty()) return;
      // Read before the processed files are put in: afterwards an item's path may name a copy in
      // the cache, and the printer files would go beside that copy.
      layout_source_ = layout_output_source(row_source, layout_.layout.sheets);
      if (layout_source_.empty()) return;
      if (!apply_row_processed_sources(processed, layout_.layout.sheets, processed_error_)) return;
    } catch (const std::exception& ex) {
      failure_ = std::string("Could not prepare the RIP: ") + ex.what();
    }
  }

  // Puts what run() found into the request: true with sheets, previews and output path filled, or
  // false with `refusal` set. The tests follow the order in which run() could have stopped, so a
  // result that was not reached is not mistaken for an empty one. Success moves the sheets out of
  // this object, so it can serve one request once.
  bool finish(ProductQtRuntimeService& service, RuntimeRipJobRequest& request,
              RipRowRefusal& refusal) override {
    // Made by the check as a rule; a request admitted without it is made here.
    if (!ran_) run();
    const auto refuse = [&](std::string refused_code, std::string text, bool logged) {
      refusal = row_refusal(request.row_id, request.title, std::move(refused_code),
                            std::move(text), true, logged);
      return false;
    };
    // Tested before the failures: a search that was cancelled may have left an incomplete layout,
    // and the operator should read that the RIP was cancelled, not that its layout failed.
    if (watch && watch->cancel_requested()) {
      service.runtime_state.append_log_line("[INFO] RIP cancelled: " + request.title);
      set_runtime_status_text(service.runtime_state, "RIP cancelled.");
      refusal = row_refusal(request.row_id, request.title, "product_gui_runtime.cancel_rip",
                            "RIP cancelled.", false, false);
      return false;
    }
    if (!failure_.empty()) return refuse("product_gui_runtime.rip_layout_failed", failure_, true);
    if (guard_failure_) {
      // Its menu (and the nest's) offers to take the file as it is now, as the refusal says.
      if (!changed_row_.empty()) {
        // Both the changed file's row and the requested row are remembered: a changed member marks
        // itself and its nest. For a file row the two are the same id, and the set keeps one.
        std::set<std::string>& changed = rip_job_state(service).changed_source_rows;
        changed.insert(changed_row_);
        changed.insert(request.row_id);
      }
      return refuse(guard_failure_->code.empty() ? std::string("product_gui_runtime.rip_source_guard_failed")
                                                 : guard_failure_->code,
                    guard_failure_->message.empty() ? std::string("RIP source is no longer valid.")
                                                    : guard_failure_->message,
                    true);
    }
    // A single file had its source, output path and preview filled before the submission; for it,
    // run() did nothing beyond the source check.
    if (request.single_file) return true;
    std::string text;
    // Left-over items are tested before `ok`, so the operator reads how many do not fit and not a
    // general layout failure. The layout is also put on the row, so that the list reflects the
    // attempt that was refused.
    if (!check_nest_fits_sheet_settings(layout_, row_title, text)) {
      apply_nest_result_to_row(service, row_id, layout_);
      request_main_window_refresh();
      return refuse("product_gui_runtime.rip_layout_incomplete", text, true);
    }
    if (!layout_.ok || layout_.layout.sheets.empty()) {
      return refuse("product_gui_runtime.rip_layout_failed",
                    layout_.error.empty() ? std::string("Could not build RIP sheet layout.") : layout_.error,
                    false);
    }
    if (layout_source_.empty()) return refuse("product_gui_runtime.rip_source_missing", kNoLayoutSourcePath, false);
    if (!processed_error_.empty()) {
      return refuse("product_gui_runtime.rip_sheet_source_resolve_failed", processed_error_, false);
    }
    // A printer's request names its file from the job number and title and needs no folder of the
    // operator's. A written file is named after the nest's title, cleaned for use as a file name,
    // or after the source file when the row is no nest.
    if (printer_output) {
      request.output_base_path = make_single_file_rip_output_path(request.sequence, request.title);
    } else {
      const std::string stem = nest ? sanitize_file_name_component(request.title)
                                    : output_stem_from_path(layout_source_);
      std::string base;
      std::string beside;
      std::string error;
      // The second call needs the folder source that the first one finds, and the short circuit
      // keeps the first one's error from being overwritten.
      if (!output_source_path(request.rip_settings, layout_source_, beside, error) ||
          !make_output_base_path(beside, stem, request.rip_settings, base, &error)) {
        return refuse("product_gui_runtime.rip_output_path_failed",
                      error.empty() ? std::string("Cannot prepare RIP output base path.") : error, false);
      }
      request.output_base_path = base;
    }
    const auto count = static_cast<std::int32_t>(layout_.layout.sheets.size());
    // Numbered from 0: three sheets get the indexes 0, 1 and 2 and a count of 3. The title is
    // replaced too, so that a job's sheets carry the request's name.
    for (std::int32_t i = 0; i < count; ++i) {
      Sheet& sheet = layout_.layout.sheets[static_cast<std::size_t>(i)];
      sheet.title = request.title;
      sheet.index = i;
      sheet.count = count;
    }
    // A stop differs from a cancel: the search ends early but the sheets it found are ripped, and
    // the log says how much was found.
    if (watch && watch->stop_requested()) {
      double length = 0.0;
      // A negative or NaN length adds nothing to the sum: std::max returns its first argument, 0,
      // in both cases.
      for (const Sheet& sheet : layout_.layout.sheets) length += std::max(0.0f, sheet.length_in);
      const DisplayUnits units = parse_display_units(service.rip_settings.display_units);
      service.runtime_state.append_log_line(
          "[INFO] RIP of " + request.title + " goes on with the best layout its stopped nest "
          "search found: " + std::to_string(count) + (count == 1 ? " sheet, " : " sheets, ") +
          format_length_for_display(length, units, default_display_decimals(units)) + ".");
    }
    request.sheets = std::move(layout_.layout.sheets);
    request.preview_sheets = std::move(layout_.preview_sheets);
    return true;
  }

 private:
  bool ran_ = false;
  std::string failure_;
  std::optional<RipSourceGuardFailure> guard_failure_;
  std::string changed_row_;  // the row whose file changed since it was read
  ProductGuiNestingPreviewCompletion layout_;
  std::string layout_source_;
  std::string processed_error_;
};

constexpr const char* kTargetMissingCode = "product_gui_runtime.rip_target_missing";
constexpr const char* kTargetMissing = "Selected RIP item is missing.";
constexpr const char* kTargetUnsupportedCode = "product_gui_runtime.rip_target_unsupported";
constexpr const char* kTargetUnsupported = "Selected item type cannot be sent to RIP.";

qtui::CommandResult target_missing() {
  return make_failed_result(kTargetMissingCode, kTargetMissing);
}

qtui::CommandResult target_unsupported(ProductQtRuntimeService& service) {
  return reported(service, kTargetUnsupportedCode, kTargetUnsupported);
}

// The rows to rip, each once in the order given: files and nests. A nest's member is ripped
// with its nest only.
Refusal collect_rip_rows(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                         std::vector<std::string>& collected) {
  // Refuses the whole command for an id that is gone or of an unsupported kind. The order of the
  // ids is kept and a repeat is dropped, so a, b, a gives a, b.
  std::set<std::string> seen;
  bool skipped_nest_file = false;
  for (const std::string& id : ids) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr) return target_missing();
    // A nest member picked together with files or nests is passed over in silence; it becomes an
    // error below only when nothing else was collected.
    if (row->kind == "nest_file") {
      skipped_nest_file = true;
      continue;
    }
    if (row->kind != "file" && row->kind != "nest") return target_unsupported(service);
    if (seen.insert(id).second) collected.push_back(id);
  }
  if (collected.empty() && skipped_nest_file) {
    return reported(service, "product_gui_runtime.rip_nested_file_direct",
                    "Nested files cannot be sent to RIP directly. Select the parent nest to RIP "
                    "it.");
  }
  return std::nullopt;
}

// The row's sources read (`read`, none still being read), fitting the sheet and Auto Crop done;
// `row` is a copy of the list's row (the checks may change the list). Whether the sources are
// unchanged since they were read is looked at by the preparation.
RowRefusal check_row_ready_for_rip(ProductQtRuntimeService& service, const std::string& id,
                                   const RowSourcesRead& read, qtui::PreparationRow& row,
                                   RowRipPreparation& preparation) {
  // The tests go from cheap facts about the row to the Auto Crop check, and the first that fails
  // is the row's refusal. Probes are added once the tests have passed, so a refused row leaves its
  // preparation without sources.
  const qtui::PreparationRow* found = service.find_row(id);
  if (found == nullptr) return row_refusal(id, id, kTargetMissingCode, kTargetMissing, false);
  const std::string label = title_or_id(*found);
  if (found->kind != "file" && found->kind != "nest") {
    return row_refusal(id, label, kTargetUnsupportedCode, kTargetUnsupported);
  }
  if (!read.error.empty()) {
    return row_refusal(id, label, "product_gui_runtime.rip_source_metadata_unavailable",
                       read.error);
  }
  if (std::string fit_error = row_sheet_fit_error(service, *found); !fit_error.empty()) {
    return row_refusal(id, label, "product_gui_runtime.rip_item_does_not_fit",
                       std::move(fit_error));
  }
  // Copied before the Auto Crop check, which may change the list and leave `found` pointing at a
  // row that has moved.
  row = *found;
  std::string message;
  if (!check_rip_auto_crop_ready(service, row, message)) {
    return row_refusal(id, label, "product_gui_runtime.rip_auto_crop_not_ready",
                       message.empty() ? std::string("Auto Crop is not ready for RIP.") : message,
                       true, true);
  }
  // Each source is looked at on the pre-RIP check's thread: what its row recorded of it now.
  if (row.kind == "file") preparation.sources.push_back(row_source_probe(service, row));
  // Members are taken from the live list in its order. A changed or missing member is therefore
  // told for the first one in that order when run() goes through the probes.
  if (row.kind == "nest") {
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row.id) {
        preparation.sources.push_back(row_source_probe(service, member));
      }
    }
  }
  return std::nullopt;
}

// A single file: its source (the processed or upscaled copy where there is one), its printer
// file beside the operator's file (or the printer's sheet path), its print size and preview.
RowRefusal fill_single_file_request(ProductQtRuntimeService& service,
                                    const qtui::PreparationRow& row, const JobSettings& job,
                                    bool printer_output, RuntimeRipJobRequest& request) {
  const auto meta_it = service.file_preview_meta.find(row.id);
  const RuntimeFilePreviewMeta* meta =
      meta_it == service.file_preview_meta.end() ? nullptr : &meta_it->second;
  // The operator's file, kept apart from request.source_path, which may become a processed or
  // upscaled copy. The printer file takes its name and folder from this path, so it does not end
  // up named after a cached copy.
  const std::string named_path =
      meta != nullptr && !meta->source_path.empty() ? meta->source_path : row.subtitle;
  request.source_path = named_path;
  bool upscaled = false;
  // Without loaded metadata the named file is taken as it stands: crop, page and effects are
  // resolved from metadata.
  if (meta != nullptr && meta->loaded) {
    const RipSourceResolution resolved = resolve_rip_job_source(service, row, *meta);
    upscaled = resolved.uses_ai_upscale;
    if (!resolved.error.empty()) {
      return row_refusal(row.id, request.title, "product_gui_runtime.rip_source_resolve_failed",
                         resolved.error);
    }
    request.source_path = resolved.path;
  }
  if (request.source_path.empty()) {
    return row_refusal(row.id, request.title, "product_gui_runtime.rip_source_missing",
                       kNoSourcePath, false);
  }
  const std::string stem =
      output_stem_from_path(named_path.empty() ? request.source_path : named_path);
  if (printer_output) {
    request.output_path = make_sheet_rip_output_path(request.sequence, job, nullptr,
                                                     stem.empty() ? request.title : stem);
  } else {
    std::string path;
    std::string error;
    std::string beside;
    // The folder source is found first and the output path built beside it; the chain stops at the
    // first failure, whose text is the one reported.
    if (!output_source_path(service.rip_settings,
                            named_path.empty() ? request.source_path : named_path, beside,
                            error) ||
        !make_output_file_path(beside, stem, service.rip_settings, job.device, path, &error)) {
      return row_refusal(row.id, request.title, "product_gui_runtime.rip_output_path_failed",
                         error.empty() ? std::string("Cannot prepare RIP output path.") : error);
    }
    request.output_path = path;
  }
  const auto [width_in, height_in] = print_size_in_for_row(service, row);
  request.print_width_in = width_in;
  request.print_height_in = height_in;
  if (std::string note = row_sheet_turn_note(service, row); !note.empty()) {
    service.runtime_state.append_log_line("[INFO] " + note);
  }
  // Told when the original or a processed file is ripped, not when the upscaled copy is in use. It
  // needs the pixel size, hence the test for loaded metadata.
  if (meta != nullptr && meta->loaded && !upscaled) {
    warn_single_file_not_upscaled(service, row, *meta, width_in, height_in);
  }
  request.preview_sheets = build_rip_output_preview_sheets(service, row);
  return std::nullopt;
}

// A nest, or a file of several copies or pages: its layout job and the processed sources of
// its items, for the preparation to lay out on sheets (every item on a sheet, or the batch is
// refused) and to point at the processed files.
RowRefusal fill_layout_request(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               bool printer_output, RuntimeRipJobRequest& request,
                               RowRipPreparation& preparation) {
  // Changed in the request's own copy of the settings, so other jobs and the settings page keep
  // their file-name labels.
  if (row.kind == "nest" && (row.nest_mode == "vector" || row.nest_mode == "vector_grouped")) {
    request.rip_settings.sheet_annotations.item_labels_enabled = false;
  }
  std::string error;
  // Made now, on the GUI thread, because it reads the list and the pictures; the costly search
  // over it is left to run(). Pixels are asked for, and at most 40 preview sheets.
  preparation.layout_job = nest_layout_job(service, row, true, 40, error);
  if (!preparation.layout_job) {
    return row_refusal(row.id, request.title, "product_gui_runtime.rip_layout_failed",
                       error.empty() ? std::string("Could not build RIP sheet layout.") : error);
  }
  // Other layouts and a contour nest without sources get no watch; finish() then skips its cancel
  // and stop tests. The watch is attached to the job before the batch is submitted, so the search
  // has it from its first step.
  if (preparation.layout_job->vector_mode && !preparation.layout_job->layout.sources.empty()) {
    preparation.watch = std::make_shared<NestLayoutWatch>(!preparation.layout_job->layout.grouped);
    preparation.watch->attach(preparation.layout_job->layout);
    preparation.before_layout = rip_job_state(service).before_rip_nest_layout;
  }
  preparation.row_id = row.id;
  preparation.row_title = row.title;
  preparation.nest = row.kind == "nest";
  if (!preparation.nest) preparation.row_source = preparation_row_source_path(row);
  preparation.printer_output = printer_output;
  if (preparation.nest) {
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row.id) {
        // The first member with a path decides the folder of the whole nest; members in other
        // folders do not change it.
        if (preparation.row_source.empty()) preparation.row_source = preparation_row_source_path(member);
        add_row_processed_source(service, member, preparation.processed);
      }
    }
  } else {
    add_row_processed_source(service, row, preparation.processed);
  }
  // A processed source that cannot be ripped now refuses the batch at once.
  for (const auto& [id, source] : preparation.processed) {
    // A row without a processed source is fine and keeps its own file. One with an error or
    // without a path is refused here, before the check starts, and not after a long layout.
    if (!source || (source->error.empty() && !source->path.empty())) continue;
    return row_refusal(row.id, request.title, "product_gui_runtime.rip_sheet_source_resolve_failed",
                       source->error.empty() ? std::string(kNoLayoutSourcePath) : source->error);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Whether the rows asked for are the operator's selection (all of it or some of it), whose
// refused rows may then be selected in its place; rows another road asks for (the hot folder's)
// leave the selection alone.
bool rows_are_selected(const ProductQtRuntimeService& service, const std::vector<std::string>& ids) {
  // Part of the selection counts as well: with a, b and c selected, asking for a and c is still
  // the operator's choice. One id outside the selection makes the whole request somebody else's.
  const std::set<std::string>& selected = service.runtime_state.selected_preparation_ids;
  return std::all_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return selected.count(id) != 0; });
}

}  // namespace

qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService& service,
                                             RuntimeRipJobCoordinator& coordinator,
                                             std::vector<std::string> ids,
                                             const qtui::UiWindowContext& window,
                                             PreRipUpdateStage update_stage) {
  // No ids means the current selection. The hot folder and a batch sent again after waiting name
  // their rows, so they do not depend on what is selected by then.
  if (ids.empty()) {
    ids.assign(service.runtime_state.selected_preparation_ids.begin(),
               service.runtime_state.selected_preparation_ids.end());
  }
  if (ids.empty()) {
    return make_failed_result("product_gui_runtime.rip_selection_empty",
                              "No preparation item is selected for RIP.");
  }
  // Judged on the ids as they were asked for, before nest members and repeats are dropped.
  const bool from_selection = rows_are_selected(service, ids);
  std::vector<std::string> collected;
  if (Refusal refused = collect_rip_rows(service, ids, collected)) return *refused;
  // A row can wait in one batch at a time. A batch that is sent again passes this test because
  // poll_rip_listing_waits takes its wait out of the list before calling here.
  for (const std::string& id : collected) {
    if (rip_listing_wait_of_row(service, id) == nullptr) continue;
    return reported(
        service, "product_gui_runtime.rip_listing_wait_inflight",
        "RIP of " + title_or_id(*service.find_row(id)) +
            " already waits for its files to be read; Cancel in the RIP list stops it.");
  }

  const RipOutputTarget target = rip_output_target(service.rip_settings);
  std::vector<RuntimeRipJobRequest> batch;
  Preparations preparations;
  // Every row is looked at: the refusal names all that stop the batch at once. A row whose files
  // are still being read stops nothing: the batch waits for it, unless another row stops it, and
  // makes its requests when it is sent again.
  std::vector<RowSourcesRead> reads;
  RowsRead unread;  // the batch's files, and those not read yet
  // An unreadable row counts its files but not as being read, so it is refused instead of holding
  // the batch. Two readable rows, one with 3 files and 1 unread, the other with 5 files and 5
  // unread, give 8 sources with 6 still to read.
  for (const std::string& id : collected) {
    reads.push_back(row_sources_read(service, id));
    unread.sources += reads.back().sources;
    if (reads.back().error.empty()) unread.reading += reads.back().reading;
  }
  std::vector<RipRowRefusal> refusals;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    const std::string& id = collected[i];
    const RowSourcesRead& read = reads[i];
    // Passed over, not refused; the row goes through the checks below when the batch is sent
    // again.
    if (read.error.empty() && read.reading > 0) continue;
    qtui::PreparationRow row;
    auto preparation = std::make_shared<RowRipPreparation>();
    if (RowRefusal refused = check_row_ready_for_rip(service, id, read, row, *preparation)) {
      refusals.push_back(std::move(*refused));
      continue;
    }
    // While anything is unread, rows that are ready are checked but get no request, so no job
    // number is used up and no output path is made for a batch that is not going out yet.
    if (unread.reading > 0) continue;

    RuntimeRipJobRequest request;
    const JobSettings job = job_settings_for_row(service, row);
    begin_rip_request(service, "queue:", target, request);
    request.row_id = row.id;
    request.title = title_or_id(row);
    request.rip_settings = service.rip_settings;
    request.job_settings = job;
    // One copy of one page goes straight to the RIP. Two copies, a file of three pages or a nest
    // need sheets laid out first.
    request.single_file = row.kind == "file" && row.quantity <= 1 && row.page_count <= 1;
    std::string error;
    if (!set_output_extension(service.rip_settings, target, job.device, request, error)) {
      refusals.push_back(row_refusal(
          row.id, request.title, "product_gui_runtime.rip_output_extension_invalid",
          error.empty() ? std::string("Cannot resolve the File Output extension.") : error));
      continue;
    }
    RowRefusal refused =
        request.single_file
            ? fill_single_file_request(service, row, job, target.printer, request)
            : fill_layout_request(service, row, target.printer, request, *preparation);
    if (refused) {
      refusals.push_back(std::move(*refused));
      continue;
    }
    // The job id ties a preparation to its request, and it is read here before the request is
    // moved into the batch.
    preparations[request.job_id] = std::move(preparation);
    batch.push_back(std::move(request));
  }
  // One refused row stops the batch, the rows that passed included. Their requests may have had
  // job folders made for them, which are removed before the requests are dropped.
  if (!refusals.empty()) {
    remove_unused_rip_job_folders(batch);
    return refuse_rip_batch(service, refusals, collected.size(), from_selection);
  }
  // Reached only without refusals, so a batch does not sit waiting for files when it is known to
  // fail. The collected rows are passed on, not the ids asked for, and the update stage goes along
  // for the second attempt.
  if (unread.reading > 0) {
    return wait_for_rows_read(service, collected, unread, window, std::move(update_stage));
  }
  return start_prepared_rip_guard_task(service, coordinator, std::move(batch),
                                       std::move(preparations), from_selection, window,
                                       std::move(update_stage));
}

}  // namespace ryn::gui::runtime
