#include "runtime/previews/file_preview_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "input/base/source_identity.h"
#include "input/decode/read_failure_words.h"
#include "input/pdf/pdf_render_service.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/side_effect_executor.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/row_processed_state.h"
#include "runtime/jobs/row_state_rekey.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/metadata_probe.h"
#include "runtime/previews/preview_internal.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_rasters.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/preview_steps.h"
#include "runtime/previews/processed_effects_state.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn::gui::runtime {
namespace {

using preview_detail::telemetry;

const char* kind_text(bool thumbnail) { return thumbnail ? "thumbnail" : "metadata"; }

// Each refresh of the window walks every row of the list (its snapshot and its apply), so while a
// batch is read in a long list the window is asked for a refresh less often, by one step for every
// kRowsPerBatchStep rows (at most kMostBatchSteps), and each worker is handed as many times more
// tasks ahead: the readers go on between two refreshes instead of waiting for one, and the window
// thread spends about the same share of its time on them whatever the length of the list.
constexpr std::size_t kRowsPerBatchStep = 2000;
constexpr std::size_t kMostBatchSteps = 4;

// The depth of the queue at which a batch's lines are written: when it passes kFilePreviewBatchPending
// and each time it reaches a multiple of 256. Each line is one write of the log on the window
// thread, and a batch of thousands of pages would write a few per page.
bool said_in_batch(std::size_t pending) {
  return pending == kFilePreviewBatchPending + 1 || (pending > kFilePreviewBatchPending && pending % 256 == 0);
}

std::size_t batch_steps(const ProductQtRuntimeService& service) {
  return std::clamp<std::size_t>(service.preparation_rows.size() / kRowsPerBatchStep, 1, kMostBatchSteps);
}

bool is_file_kind(const qtui::PreparationRow& row) {
  return row.kind == "file" || row.kind == "nest_file";
}

bool still_loading(const qtui::PreparationRow& row) {
  return row.size_text.empty() || row.size_text == "Loading...";
}

// A task body that ended by an exception becomes a failed result of its kind. A thumbnail's
// text is the row's refusal, said once where the result is applied; a metadata task's leaves the
// verdict to the thumbnail, which reads the whole picture.
RuntimeFilePreviewCompletion failed_completion(bool thumbnail, const std::string& path,
                                               const std::string& text) {
  RuntimeFilePreviewCompletion completion;
  completion.thumbnail_task = thumbnail;
  completion.meta.source_path = path;
  if (thumbnail) completion.thumbnail.error = text;
  return completion;
}

// A refusal, or the measures of a successful probe, remembered from an earlier session, with the
// file it was made for.
struct RememberedRead {
  SourceIdentitySnapshot identity;
  std::string reason;
  std::optional<SourceMeasures> measures;
};

std::optional<RememberedRead> remembered_read(ProductQtRuntimeService& service,
                                              const FilePreviewRequest& request) {
  if (request.thumbnail) return std::nullopt;
  const qtui::PreparationRow* row = service.find_row(request.row_id);
  const RuntimeFilePreviewMeta* meta =
      row != nullptr ? file_preview_meta_for_row(service, *row) : nullptr;
  if (meta == nullptr || meta->loaded || (meta->remembered_refusal.empty() && !meta->remembered_measures) ||
      !meta->has_identity || !meta->identity.source_backed) {
    return std::nullopt;
  }
  // A probe asked for again after a change of the settings measures the file afresh.
  RememberedRead read{meta->identity, meta->remembered_refusal, meta->remembered_measures};
  if (request.reprobe) read.measures.reset();
  if (read.reason.empty() && !read.measures) return std::nullopt;
  return read;
}

// The row's cached metadata, created from `probed` when there is none; null when neither exists.
RuntimeFilePreviewMeta* meta_to_remember_in(ProductQtRuntimeService& service,
                                            const qtui::PreparationRow& row,
                                            const RuntimeFilePreviewMeta* probed) {
  auto cached = service.file_preview_meta.find(row.id);
  if (cached == service.file_preview_meta.end() && row.kind == "nest_file") {
    cached = service.file_preview_meta.find(source_id_of_nest_file(row.id, row.parent_id));
  }
  if (cached != service.file_preview_meta.end()) return &cached->second;
  if (probed == nullptr || !probed->has_identity) return nullptr;
  RuntimeFilePreviewMeta& made = service.file_preview_meta[row.id];
  made = *probed;
  made.loaded = false;
  return &made;
}

// The refusal's own cause, without the reader's names: what follows "PDF page N is refused: "
// (or "was not rendered: "), else the reason in the operator's words.
std::string withheld_reason(const std::string& error) {
  for (const char* lead : {" is refused: ", " was not rendered: "}) {
    const std::size_t at = error.rfind(lead);
    if (at != std::string::npos) return error.substr(at + std::char_traits<char>::length(lead));
  }
  return operator_read_failure_reason(error);
}

// A page withheld from its preview: the row stays usable, sized from its page box, and says why
// it shows no picture, on its card and once in the log panel.
void note_withheld_preview(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                           const std::string& error) {
  const std::string note = "preview not available: " + withheld_reason(error);
  if (row.preview_note != note) {
    row.preview_note = note;
    Logger::info("No preview of ", row.subtitle, " page ", row.page_index + 1, ": ", error);
    service.runtime_state.append_log_line("[WARN] " + row.title + ": " + note +
                                          "; it can still be nested and ripped");
  }
  refresh_row_copies_text(row);
  stop_waiting_for_picture(service, row);
}

// Times a row's metadata is read again after its probe lost the PDF renderer to a stop from
// outside (another program, the system's out-of-memory killer); a stop after them refuses the
// row in the stop's words.
constexpr int kReadsAfterOutsideStops = 3;

// A metadata probe (the page's count and size, or its Auto Crop box) whose renderer was stopped
// from outside says nothing of the file: the row is not refused, nothing of the probe is kept,
// and the row is read again, in a fresh renderer, once its task is done. Said once in the log
// panel. False when the probe was no such loss, or the row was read again enough.
bool ask_again_after_outside_stop(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                                  const RuntimeFilePreviewMeta& meta) {
  RuntimePreviewState& state = preview_state(service);
  const std::string& lost = !meta.loaded ? meta.error : meta.crop_error;
  if (!pdf_renderer_stopped_from_outside(lost)) {
    if (meta.loaded) state.probes_stopped_from_outside.erase(row.id);
    return false;
  }
  int& stops = state.probes_stopped_from_outside[row.id];
  if (++stops > kReadsAfterOutsideStops) return false;
  Logger::warn("Reading ", row.subtitle, " page ", row.page_index + 1, " again: ", lost);
  if (stops == 1) {
    service.runtime_state.append_log_line("[WARN] " + row.title + ": " + withheld_reason(lost) +
                                          "; it is read again");
  }
  state.probe_again_after_task.insert(row.id);
  return true;
}

// A file that carries a colour profile says so once in the log panel and the log: which profile,
// and which input profile colour converts from instead (the row's card keeps saying it).
void say_embedded_profile(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                          const RuntimeFilePreviewMeta& meta) {
  if (!meta.embedded_profile.present || meta.source_path.empty()) return;
  if (!preview_state(service).profiles_said.insert(meta.source_path).second) return;
  const std::string note = embedded_profile_note(meta.embedded_profile, meta.cmyk,
                                                 job_settings_for_row(service, row).icc);
  Logger::info("Colour of ", meta.source_path, ": ", note);
  service.runtime_state.append_log_line("[INFO] " + row.title + ": " + note);
}

// A warning about a file that the log panel tells once, in one line that the log file takes as
// it stands: `key` names what was told.
void warn_once(ProductQtRuntimeService& service, const qtui::PreparationRow& row, const std::string& key,
               const std::string& note) {
  if (!preview_state(service).file_notes_said.insert(key).second) return;
  service.runtime_state.append_log_line("[WARN] " + row.title + ": " + note);
}

// A file whose stated resolution is not used (one no artwork has, 0 or no number), or prints it
// under a tenth of an inch, says so once in the log panel and the log: the row is sized as a file
// that states none, or as it states (the row's tool tip keeps saying it).
void say_resolution_note(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                         const RuntimeFilePreviewMeta& meta) {
  if (meta.resolution_note.empty() || meta.source_path.empty()) return;
  warn_once(service, row, "resolution\n" + meta.source_path, meta.resolution_note);
}

// Spot channels of the picture that its job does not print: said once in the log panel and the
// log, as the row's card says it.
void say_spot_channels(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                       const RuntimeFilePreviewMeta& meta) {
  if (meta.spot_channels.empty() || meta.source_path.empty()) return;
  row.spot_note = spot_channels_note(meta.spot_channels, job_settings_for_row(service, row));
  if (row.spot_note.empty()) return;
  warn_once(service, row, "spot\n" + meta.source_path + "\n" + row.spot_note, row.spot_note);
}

// Pictures of the source that print blank though it reads (a PDF picture whose data ends
// early): the row's card says so, with the warning badge, and the log panel and the log once
// for each file.
void note_picture_warnings(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                           const std::vector<std::string>& warnings) {
  std::string note;
  for (const std::string& warning : warnings) note += (note.empty() ? "" : "; ") + warning;
  const bool had_note = !row.picture_note.empty();
  row.picture_note = note;
  if (note.empty()) {
    if (had_note && row.source_error.empty()) row.warning = false;
    return;
  }
  row.warning = true;
  const std::string path = row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
  warn_once(service, row, "picture\n" + path + "\n" + note, note);
}

// What the reader made of a source that the operator is told (a PDF page's spot colour taken as
// the white ink): once for each file in the log panel, whose line the log takes as it stands.
void say_source_notes(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                      const std::vector<std::string>& notes) {
  const std::string path = row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
  for (const std::string& note : notes) {
    if (!preview_state(service).file_notes_said.insert("note\n" + path + "\n" + note).second) {
      continue;
    }
    service.runtime_state.append_log_line("[INFO] " + row.title + ": " + note);
  }
}

}  // namespace

std::string unreadable_source_line(const std::string& file_name, const std::string& reason) {
  return "[WARN] Cannot read " + file_name +
         ": it stays in the list, marked, but cannot be nested or ripped. Reason: " + reason;
}

namespace {

// "2, 4, 6 and 10"; past ten numbers, the first ten and "and N more".
std::string page_list_text(std::vector<std::uint32_t> pages) {
  constexpr std::size_t kNamed = 10;
  std::sort(pages.begin(), pages.end());
  std::string text;
  const std::size_t named = std::min(pages.size(), kNamed);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += i + 1 == named && pages.size() <= kNamed ? " and " : ", ";
    text += std::to_string(pages[i]);
  }
  if (pages.size() > kNamed) text += " and " + std::to_string(pages.size() - kNamed) + " more";
  return text;
}

// A page's reason said of each of several: "PDF page 2 is refused: ..." as "each page is
// refused: ...", any other as it is, for each.
std::string reason_for_each_page(const std::string& reason) {
  constexpr std::string_view kPage = "PDF page ";
  if (reason.rfind(kPage, 0) == 0) {
    std::size_t end = kPage.size();
    while (end < reason.size() && reason[end] >= '0' && reason[end] <= '9') ++end;
    if (end > kPage.size() && end < reason.size() && reason[end] == ' ') {
      return "each page" + reason.substr(end);
    }
  }
  return reason + " (the same for each page)";
}

}  // namespace

std::string unreadable_pages_line(const std::string& file_name, const std::string& reason,
                                  const std::vector<std::uint32_t>& pages) {
  if (pages.size() <= 1) return unreadable_source_line(file_name, reason);
  return "[WARN] Cannot read " + std::to_string(pages.size()) + " pages of " + file_name +
         " (pages " + page_list_text(pages) +
         "): they stay in the list, marked, but cannot be nested or ripped. Reason: " +
         reason_for_each_page(reason);
}

namespace {

// The cause of a refusal without the page it names ("PDF page 12 is refused: ..."), so that
// the pages of one file refused for one cause are counted together.
std::string cause_without_page(const std::string& reason) {
  std::string cause = reason;
  for (std::size_t at = cause.find("page "); at != std::string::npos;
       at = cause.find("page ", at + 5)) {
    std::size_t end = at + 5;
    while (end < cause.size() && cause[end] >= '0' && cause[end] <= '9') ++end;
    if (end > at + 5) cause.replace(at + 5, end - (at + 5), "#");
  }
  return cause;
}

}  // namespace

void say_unreadable_sources(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  for (auto it = state.unreadable_lines.begin(); it != state.unreadable_lines.end();) {
    if (state.file_previews.reads_source(it->second.source_path)) {
      ++it;
      continue;
    }
    service.runtime_state.append_log_line(
        unreadable_pages_line(it->second.file_name, it->second.reason, it->second.pages),
        it->second.reader_words);
    it = state.unreadable_lines.erase(it);
  }
}

void refuse_unreadable_source(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                              const std::string& reason, const RuntimeFilePreviewMeta* probed,
                              bool say) {
  // The row, its preview and the panel say it in the operator's words; the reader's own text
  // (which reader, which library, where) goes on the same line of the log file, for support.
  const std::string& source_path = row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
  row.source_error = operator_read_failure_reason(reason, source_path);
  row.size_text = "Cannot read file";
  row.warning = true;
  // The identity of the file the refusal was made for goes with the workspace, so that a later
  // start knows the file unchanged (the reason itself is the row's, saved from `source_error`).
  if (RuntimeFilePreviewMeta* meta = meta_to_remember_in(service, row, probed)) {
    if (!meta->has_identity && probed != nullptr && probed->has_identity) {
      meta->identity = probed->identity;
      meta->has_identity = true;
    }
    meta->remembered_refusal.clear();
    meta->remembered_measures.reset();
  }
  if (say) {
    // Said once the file has no read left: one line for its pages refused for one cause.
    const std::string path = row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
    RuntimePreviewState::UnreadableLine& line =
        preview_state(service).unreadable_lines[path + "\n" + cause_without_page(row.source_error)];
    if (line.pages.empty()) {
      line.source_path = row.subtitle;  // as the queue knows it
      line.file_name = file_name_utf8(path);
      line.reason = row.source_error;
      if (row.source_error != reason) line.reader_words = path + ": " + reason;
    }
    line.pages.push_back(static_cast<std::uint32_t>(std::max(0, row.page_index)) + 1);
    say_unreadable_sources(service);  // at once when no read of the file is left
  }
  refresh_row_copies_text(row);
  stop_waiting_for_picture(service, row);
}

bool FilePreviewQueue::push(FilePreviewRequest request) {
  if (is_running(request.row_id)) return false;
  if (!pending_ids_.emplace(request.row_id, request.thumbnail).second) return false;
  std::deque<FilePreviewRequest>& own = by_source_[request.source_path];
  if (own.empty()) turns_.push_back(request.source_path);
  count_metadata(request, 1);
  own.push_back(std::move(request));
  ++pending_count_;
  return true;
}

void FilePreviewQueue::count_metadata(const FilePreviewRequest& request, int step) {
  if (request.thumbnail) return;
  if (!request.nest_id) {
    pending_metadata_renamed_ += static_cast<std::size_t>(step);
    return;
  }
  std::size_t& count = pending_metadata_by_nest_[*request.nest_id];
  count += static_cast<std::size_t>(step);
  if (count == 0) pending_metadata_by_nest_.erase(*request.nest_id);
}

std::optional<std::size_t> FilePreviewQueue::nest_metadata_count(const std::string& nest_id) const {
  if (pending_metadata_renamed_ != 0) return std::nullopt;
  const auto pending = pending_metadata_by_nest_.find(nest_id);
  std::size_t count = pending == pending_metadata_by_nest_.end() ? 0 : pending->second;
  // The handed tasks are a few per worker.
  for (const auto& [id, task] : running) {
    if (task.thumbnail) continue;
    if (!task.nest_id) return std::nullopt;
    if (*task.nest_id == nest_id) ++count;
  }
  return count;
}

bool FilePreviewQueue::reads_source(const std::string& source_path) const {
  if (by_source_.count(source_path) != 0) return true;
  for (const auto& [id, task] : running) {
    if (task.source_path == source_path) return true;
  }
  return false;
}

std::deque<FilePreviewRequest> FilePreviewQueue::pending() const {
  // The turns as take_front would walk them: a round takes the next request of every file that
  // still has one, in the order of the turns.
  std::deque<FilePreviewRequest> out;
  std::vector<std::pair<const std::deque<FilePreviewRequest>*, std::size_t>> files;
  for (const std::string& source : turns_) files.emplace_back(&by_source_.at(source), 0);
  while (out.size() < pending_count_) {
    for (auto& [requests, next] : files) {
      if (next < requests->size()) out.push_back((*requests)[next++]);
    }
  }
  return out;
}

bool FilePreviewQueue::metadata_pending(const std::string& row_id) const {
  const auto it = pending_ids_.find(row_id);
  return it != pending_ids_.end() && !it->second;
}

std::optional<FilePreviewRequest> FilePreviewQueue::take_front() {
  if (turns_.empty()) return std::nullopt;
  const std::string source = std::move(turns_.front());
  turns_.pop_front();
  const auto own = by_source_.find(source);
  FilePreviewRequest request = std::move(own->second.front());
  own->second.pop_front();
  if (own->second.empty()) {
    by_source_.erase(own);
  } else {
    turns_.push_back(source);  // the file's next request waits for its next turn
  }
  --pending_count_;
  pending_ids_.erase(request.row_id);
  count_metadata(request, -1);
  return request;
}

std::deque<FilePreviewRequest> FilePreviewQueue::take_pending() {
  std::deque<FilePreviewRequest> out = pending();
  pending_ids_.clear();
  by_source_.clear();
  turns_.clear();
  pending_count_ = 0;
  pending_metadata_by_nest_.clear();
  pending_metadata_renamed_ = 0;
  return out;
}

FilePreviewQueue::~FilePreviewQueue() { clear(); }

void FilePreviewQueue::clear() {
  take_pending();
  if (workers_) workers_->shutdown(true);  // drops the tasks not begun, waits for the others
  workers_.reset();
  running.clear();
}

ThreadPool& FilePreviewQueue::workers(std::size_t threads) {
  if (!workers_) workers_ = std::make_unique<ThreadPool>(std::max<std::size_t>(1, threads), 1);
  return *workers_;
}

void rekey_file_preview_queue(FilePreviewQueue& queue,
                              const std::map<std::string, std::string>& ids) {
  if (ids.empty()) return;
  // A row whose id changes may change its nest too: the nest it was queued in no longer counts.
  rekey_row_map(queue.running, ids, [](RunningFilePreviewTask& task, const std::string& id) {
    task.row_id = id;
    task.nest_id.reset();
  });
  std::deque<FilePreviewRequest> pending = queue.take_pending();
  // A row id stays once in the queue: a running task or an earlier request wins.
  for (FilePreviewRequest& request : pending) {
    if (ids.count(request.row_id) != 0) {
      rekey_row_id(request.row_id, ids);
      request.nest_id.reset();
    }
    queue.push(std::move(request));
  }
}

std::size_t file_preview_task_limit(unsigned hardware_threads) {
  if (hardware_threads >= 12) return 4;
  if (hardware_threads >= 6) return 3;
  return 2;
}

RuntimeFilePreviewCompletion run_file_preview_task(const std::string& source_path,
                                                   std::uint32_t page_index, bool thumbnail,
                                                   const ImageProcessingSettings& settings,
                                                   const PreviewTelemetryWriter& telemetry,
                                                   std::size_t printed_spots) {
  RuntimeFilePreviewCompletion completion;
  completion.thumbnail_task = thumbnail;
  if (thumbnail) {
    // Read at the preview raster's size, kept at the thumbnail's: the reduction averages what a
    // sample of the source at the thumbnail's size would alias.
    completion.thumbnail = render_raster_preview(
        source_path, static_cast<std::int32_t>(page_index), kPreviewRasterShortSide,
        kPreviewRasterMaxPixels, kPreviewRasterLongSide, "thumbnail", telemetry, nullptr,
        PdfPreviewSize::shown, printed_spots);
    RuntimeFileThumbnail& thumb = completion.thumbnail;
    if (thumb.ok) {
      thumb.image = reduce_preview_image(thumb.image, kRowThumbnailSide);
      thumb.target_width = static_cast<std::uint32_t>(thumb.image.width);
      thumb.target_height = static_cast<std::uint32_t>(thumb.image.height);
    }
  } else {
    FilePreviewMetaProbeEnv env;
    env.telemetry = telemetry;
    completion.meta =
        probe_file_preview_meta(source_path, static_cast<std::int32_t>(page_index), settings, env);
  }
  return completion;
}

namespace {

bool enqueue_request(ProductQtRuntimeService& service, const qtui::PreparationRow& row, bool thumbnail,
                     bool reprobe, bool retake = false) {
  if (!is_file_kind(row) || row.subtitle.empty()) return false;
  FilePreviewRequest request;
  request.row_id = row.id;
  request.source_path = row.subtitle;
  request.page_index = static_cast<std::uint32_t>(std::max(0, row.page_index));
  request.thumbnail = thumbnail;
  request.enqueued_at = preview_now_ns(service);
  request.reprobe = reprobe;
  request.retake = retake;
  request.nest_id = row.kind == "nest_file" ? row.parent_id : std::string();
  // Few pictures have spot channels: only their thumbnails ask for the row's job settings.
  const std::size_t printed_spots =
      thumbnail && !row.spot_channels.empty()
          ? printed_spot_channels(job_settings_for_row(service, row), row.spot_channels.size())
          : 0;
  request.printed_spots = printed_spots;
  FilePreviewQueue& queue = preview_state(service).file_previews;
  if (!queue.push(std::move(request))) return false;
  qtui::PreparationRow* own = service.find_row(row.id);
  if (own != nullptr && !row.thumbnail.is_valid()) own->picture_reading = true;
  if (own != nullptr && thumbnail) own->spot_inks_drawn = printed_spots;
  if (said_in_batch(queue.pending_count())) {
    telemetry(service,
              "event=preview_queue_depth pending=" + std::to_string(queue.pending_count()) +
                  " active=" + std::to_string(queue.active_count()) +
                  " kind=" + kind_text(thumbnail));
  }
  drain_runtime_file_preview_queue(service);
  return true;
}

// A probe asked for again: what loads is applied, keeping an identity recorded earlier (even
// when the file changed since) and the size text of a row with its own size.
bool apply_reprobed_metadata(ProductQtRuntimeService& service, const std::string& row_id,
                             RuntimeFilePreviewMeta meta) {
  qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  const bool reading = row->picture_reading;
  row->picture_reading = false;
  if (!meta.loaded) return reading;
  if (const RuntimeFilePreviewMeta* previous = file_preview_meta_for_row(service, *row);
      previous != nullptr && previous->has_identity) {
    meta.identity = previous->identity;
    meta.has_identity = true;
    meta.source_lifecycle_managed = previous->source_lifecycle_managed;
  }
  apply_file_preview_meta_to_row(service, *row, meta, service.size_overrides.count(row_id) == 0);
  service.file_preview_meta[row_id] = std::move(meta);
  return true;
}

}  // namespace

bool enqueue_file_preview_task(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               bool thumbnail) {
  return enqueue_request(service, row, thumbnail, false);
}

void reprobe_all_row_metadata(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  FilePreviewQueue& queue = state.file_previews;
  std::size_t queued = 0;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_file_kind(row) || row.subtitle.empty()) continue;
    // A pending metadata request reads with the settings of its start: it serves as it is.
    if (queue.metadata_pending(row.id)) continue;
    if (queue.contains(row.id) || queue.is_running(row.id)) {
      state.reprobe_after_task.insert(row.id);
      continue;
    }
    const qtui::PreparationRow copy = row;  // the queue may touch the list
    if (enqueue_request(service, copy, false, true)) ++queued;
  }
  telemetry(service, "event=metadata_reprobe_queued rows=" + std::to_string(queued) +
                         " after_task=" + std::to_string(state.reprobe_after_task.size()));
}

bool take_row_source_as_it_is_now(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  if (!is_file_kind(row) || row.subtitle.empty()) return false;
  RuntimePreviewState& state = preview_state(service);
  FilePreviewQueue& queue = state.file_previews;
  // A task in hand (or one waiting) may have read the file before it changed.
  if (queue.contains(row.id) || queue.is_running(row.id)) {
    state.retake_after_task.insert(row.id);
    return true;
  }
  const qtui::PreparationRow copy = row;  // the queue may touch the list
  if (!enqueue_request(service, copy, false, false, true)) state.retake_after_task.insert(row.id);
  return true;
}
void drain_runtime_file_preview_queue(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  FilePreviewQueue& queue = state.file_previews;
  const std::size_t limit = file_preview_task_limit(service);
  const std::size_t steps = batch_steps(service);
  for (;;) {
    const bool batch = queue.pending_count() > kFilePreviewBatchPending;
    const std::size_t handed = limit * kFilePreviewTasksPerWorker * (batch ? steps : 1);
    if (queue.pending_count() == 0 || queue.active_count() >= handed) return;
    FilePreviewRequest request = *queue.take_front();
    if (service.find_row(request.row_id) == nullptr) continue;  // the row went meanwhile
    const std::int64_t start = preview_now_ns(service);
    const std::int64_t wait_ms = (start - request.enqueued_at) / 1000000;
    if (batch ? said_in_batch(queue.pending_count()) : wait_ms >= 100) {
      telemetry(service, std::string("event=preview_task_start kind=") +
                             kind_text(request.thumbnail) + " wait_ms=" + std::to_string(wait_ms) +
                             " pending=" + std::to_string(queue.pending_count()) +
                             " active=" + std::to_string(queue.active_count() + 1) +
                             " limit=" + std::to_string(limit) +
                             " file=" + file_name_utf8(request.source_path));
    }
    FilePreviewTaskBody body = state.file_preview_task;
    PreviewTelemetryWriter writer = preview_telemetry_writer(service);
    // The window shows a result soon; while a batch is read, a few times a second is enough, and
    // each refresh then takes every result that came meanwhile.
    const int refresh_ms =
        batch ? kFilePreviewBatchRefreshMs * static_cast<int>(steps) : kFilePreviewRefreshMs;
    auto task = [body = std::move(body), writer = std::move(writer), refresh_ms, path = request.source_path,
                 page = request.page_index, thumbnail = request.thumbnail,
                 printed_spots = request.printed_spots,
                 settings = service.image_processing,
                 remembered = remembered_read(service, request)]() -> RuntimeFilePreviewCompletion {
      RuntimeFilePreviewCompletion completion;
      const auto began = std::chrono::steady_clock::now();
      {
        const ScopedWorkerThreadPriority lowered;
        try {
          // A file refused or measured in an earlier session and unchanged since is not read again
          // (measures taken with Auto Crop as it is now: the crop follows it).
          const bool unchanged =
              remembered && (!remembered->measures || remembered->measures->auto_crop == settings.auto_crop_enabled) &&
              validate_source(remembered->identity).status == SourceValidityStatus::valid;
          if (unchanged && remembered->measures) {
            completion.meta.source_path = path;
            completion.meta.page_index = static_cast<std::int32_t>(page);
            put_source_measures(completion.meta, *remembered->measures);
            completion.meta.identity = remembered->identity;
            completion.meta.has_identity = true;
            completion.meta.loaded = true;
          } else if (unchanged) {
            completion.meta.source_path = path;
            completion.meta.error = remembered->reason;
            completion.refusal_remembered = true;
          } else {
            completion = body ? body(path, page, thumbnail, settings)
                              : run_file_preview_task(path, page, thumbnail, settings, writer,
                                                      printed_spots);
            completion.thumbnail_task = thumbnail;
          }
        } catch (const std::exception& ex) {
          completion = failed_completion(thumbnail, path, ex.what());
        } catch (...) {
          completion = failed_completion(thumbnail, path, "unknown error");
        }
      }
      completion.worker_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
      schedule_main_window_refresh(refresh_ms);
      return completion;
    };
    RunningFilePreviewTask running;
    running.row_id = request.row_id;
    running.source_path = request.source_path;
    running.page_index = request.page_index;
    running.thumbnail = request.thumbnail;
    running.enqueued_at = request.enqueued_at;
    running.reprobe = request.reprobe;
    running.started_at = start;
    running.nest_id = request.nest_id;
    running.retake = request.retake;
    running.future = queue.workers(limit).submit(std::move(task));
    queue.running[request.row_id] = std::move(running);
  }
}

bool apply_file_preview_completion(ProductQtRuntimeService& service, const std::string& row_id,
                                   RuntimeFilePreviewCompletion completion, bool retake) {
  qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) return false;
  // The read is over; a next task of the row (the thumbnail after the metadata) says so again.
  bool changed = row->picture_reading;
  row->picture_reading = false;
  const RuntimeFileThumbnail& thumb = completion.thumbnail;
  if (thumb.ok && thumb.image.is_valid()) {
    row->thumbnail_width_px = static_cast<std::int32_t>(thumb.target_width);
    row->thumbnail_height_px = static_cast<std::int32_t>(thumb.target_height);
    row->thumbnail = thumb.image;
    ++row->thumbnail_serial;
    // The raster read before is of the picture this thumbnail replaces.
    preview_state(service).preview_rasters.erase(preview_raster_key(*row));
    row->has_alpha = thumb.has_partial_alpha;
    if (thumb.content_rect.width != 0 && thumb.content_rect.height != 0) row->crop_active = true;
    row->preview_note.clear();
    note_picture_warnings(service, *row, thumb.warnings);
    say_source_notes(service, *row, thumb.notes);
    changed = true;
  }
  if (completion.thumbnail_task && !thumb.ok && thumb.withheld && row->source_error.empty()) {
    note_withheld_preview(service, *row, thumb.error);
    return true;
  }
  RuntimeFilePreviewMeta& meta = completion.meta;
  if (!completion.thumbnail_task && row->source_error.empty() &&
      ask_again_after_outside_stop(service, *row, meta)) {
    return changed;
  }
  // A source that cannot be read says so on its row and in the log at once, not at the RIP, and
  // once: by the first task that finds it, and not again at a later start while it is unchanged.
  const std::string read_error = !completion.thumbnail_task && !meta.loaded ? meta.error
                                 : completion.thumbnail_task && !thumb.ok   ? thumb.error
                                                                            : std::string();
  if (retake && !completion.thumbnail_task && meta.has_identity && meta.identity.source_backed) {
    // The file as this read found it is the row's from now on, readable or not.
    if (RuntimeFilePreviewMeta* cached = meta_to_remember_in(service, *row, nullptr)) {
      meta.source_lifecycle_managed = cached->source_lifecycle_managed;
      cached->identity = meta.identity;
      cached->has_identity = true;
      cached->remembered_refusal.clear();
      cached->remembered_measures.reset();
    }
  }
  if (!read_error.empty() && row->source_error.empty()) {
    // A refusal the program found when it ran before (its file unchanged since, not read again)
    // says so.
    const std::string reason =
        completion.refusal_remembered
            ? reason_found_at_an_earlier_start(operator_read_failure_reason(
                  read_error, row->thumbnail_path.empty() ? row->subtitle : row->thumbnail_path))
            : read_error;
    refuse_unreadable_source(service, *row, reason,
                             completion.thumbnail_task ? nullptr : &meta,
                             !completion.refusal_remembered);
    // Its preview changes as with new metadata: the reason instead of a sheet drawn at the size
    // its header gave (a picture is found unreadable by its decode after its metadata came).
    preview_state(service).poll_metadata_changed_rows.insert(row_id);
    return true;
  }
  if (meta.loaded) {
    if (!row->source_error.empty()) {  // probed again and readable now
      row->source_error.clear();
      row->warning = false;
    }
    const RuntimeFilePreviewMeta* cached = file_preview_meta_for_row(service, *row);
    if (!retake && cached != nullptr && cached->identity.source_backed &&
        cached->source_lifecycle_managed) {
      meta.identity = cached->identity;
      meta.has_identity = true;
      meta.source_lifecycle_managed = true;
    }
    if (retake) {
      service.runtime_state.append_log_line("[INFO] " + row_display_name_of(row->title, row->id) +
                                            " is taken as it is now.");
    }
    apply_file_preview_meta_to_row(service, *row, meta, true);
    say_embedded_profile(service, *row, meta);
    say_resolution_note(service, *row, meta);
    say_spot_channels(service, *row, meta);
    service.file_preview_meta[row_id] = std::move(meta);
    changed = true;
  } else {
    if (thumb.ok && thumb.target_width > 0 && thumb.target_height > 0 && still_loading(*row)) {
      row->size_text =
          std::to_string(thumb.target_width) + " x " + std::to_string(thumb.target_height) + " px";
      refresh_row_copies_text(*row);
      return changed;
    }
    if (completion.thumbnail_task && still_loading(*row)) {
      row->size_text = "Unknown size";
      changed = true;
    }
  }
  refresh_row_copies_text(*row);
  return changed;
}

void on_file_preview_task_done(ProductQtRuntimeService& service, const FilePreviewRequest& request,
                               const FilePreviewTaskOutcome& outcome) {
  RuntimePreviewState& state = preview_state(service);
  if (outcome.changed) {
    if (request.thumbnail) {
      // Put into the sheets on show once the poll has taken every result (one walk of them).
      state.poll_thumbnail_rows.push_back(request.row_id);
      state.poll_thumbnails_read = true;
    } else {
      state.poll_metadata_changed_rows.insert(request.row_id);
    }
  }
  // In a batch every task waits its turn for long: only a slow read itself is said then.
  const bool batch = state.file_previews.pending_count() > kFilePreviewBatchPending;
  if (outcome.worker_ms >= 75 || (!batch && outcome.total_ms >= 250) ||
      (batch && said_in_batch(state.file_previews.pending_count()))) {
    telemetry(service, std::string("event=preview_task_done kind=") + kind_text(request.thumbnail) +
                           " worker_ms=" + std::to_string(outcome.worker_ms) +
                           " total_ms=" + std::to_string(outcome.total_ms) +
                           " pending=" + std::to_string(state.file_previews.pending_count()) +
                           " active=" + std::to_string(state.file_previews.active_count()) +
                           " limit=" + std::to_string(file_preview_task_limit(service)) +
                           " file=" + file_name_utf8(request.source_path));
  }
  // A row that came back from the workspace with its effects gets its processed pixels made now,
  // as when the operator turned them on: its RIP and its crop do not wait for it to be shown.
  if (!request.thumbnail && outcome.changed && row_has_processed_effects(service, request.row_id)) {
    refresh_row_processed_state(service, request.row_id);
  }
  if (!request.thumbnail && state.probe_again_after_task.erase(request.row_id) != 0) {
    if (const qtui::PreparationRow* row = service.find_row(request.row_id)) {
      const qtui::PreparationRow copy = *row;
      (void)enqueue_request(service, copy, false, false);
    }
  } else if (!request.thumbnail) {
    // A row that took its file as it is now reads that file's picture too.
    const qtui::PreparationRow* row = service.find_row(request.row_id);
    if (row != nullptr && is_file_kind(*row) && (!row->thumbnail.is_valid() || request.retake) &&
        row->source_error.empty() && row->preview_note.empty()) {
      const qtui::PreparationRow copy = *row;
      enqueue_file_preview_task(service, copy, true);
    }
  }
  // The file taken as it is now while this task was in hand: read again now.
  if (!request.thumbnail && state.retake_after_task.erase(request.row_id) != 0) {
    if (const qtui::PreparationRow* row = service.find_row(request.row_id)) {
      const qtui::PreparationRow copy = *row;
      if (!enqueue_request(service, copy, false, false, true)) state.retake_after_task.insert(request.row_id);
    }
  }
  // A probe asked for again while this task was in hand: now, with the settings of now.
  if (state.reprobe_after_task.erase(request.row_id) != 0) {
    if (const qtui::PreparationRow* row = service.find_row(request.row_id)) {
      const qtui::PreparationRow copy = *row;
      if (!enqueue_request(service, copy, false, true)) state.reprobe_after_task.insert(request.row_id);
    }
  }
  drain_runtime_file_preview_queue(service);
}

namespace {

// Whether a nest of the rows whose metadata changed shows the sheet size of its last layout: of
// the nests' cards only that follows their members' metadata (a card's count does not), and it is
// worked out over every row of the list.
bool changes_a_nest_sheet_size(ProductQtRuntimeService& service, const std::set<std::string>& changed_rows) {
  for (const std::string& id : changed_rows) {
    const qtui::PreparationRow* row = service.find_row(id);
    if (row == nullptr || row->kind != "nest_file") continue;
    const qtui::PreparationRow* nest = service.find_row(row->parent_id);
    if (nest != nullptr && !nest->sheet_summary_text.empty()) return true;
  }
  return false;
}

}  // namespace

// The pictures the polls brought (thumbnails read, preview rasters made) into the sheets on
// show, or, for a big preview put to less than a spacing ago, at the poll the spacing's end asks
// for.
namespace {

// The items of the sheets on show: a preview of kThumbnailPutSpacingItems or more is a big one.
std::size_t preview_items_shown(const ProductQtRuntimeService& service) {
  std::size_t shown = 0;
  for (const qtui::PreviewSheet& sheet : service.preview_sheets) shown += sheet.items.size();
  return shown;
}

}  // namespace

void put_polled_thumbnails(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  if (state.poll_thumbnail_rows.empty()) return;
  const std::size_t shown = preview_items_shown(service);
  const std::int64_t now = preview_now_ns(service);
  // The spacing grows with what the last put cost the window (a starved window thread's copy
  // of the preview's items takes many times its work): at most a ninth of its time goes to it.
  const std::int64_t spacing_ns = std::max<std::int64_t>(thumbnail_put_spacing(shown).count() * 1'000'000,
                                                         shown < kThumbnailPutSpacingItems ? 0 : 8 * state.thumbnails_put_cost_ns);
  if (state.thumbnails_put_at_ns && now - *state.thumbnails_put_at_ns < spacing_ns) {
    const std::int64_t left_ms = (*state.thumbnails_put_at_ns + spacing_ns - now) / 1'000'000;
    (void)schedule_main_window_refresh(static_cast<int>(left_ms) + 1);
    return;
  }
  std::vector<const qtui::PreparationRow*> rows;
  for (const std::string& id : state.poll_thumbnail_rows) {
    if (const qtui::PreparationRow* row = service.find_row(id)) rows.push_back(row);
  }
  const bool thumbnails = state.poll_thumbnails_read;
  state.poll_thumbnail_rows.clear();
  state.poll_thumbnails_read = false;
  state.thumbnails_put_at_ns = now;
  if (apply_preview_thumbnails(service, rows, thumbnails) != 0 && thumbnails) request_preview_rasters_soon(service);
  state.thumbnails_put_cost_ns = std::min<std::int64_t>(preview_now_ns(service) - now, kThumbnailPutCostCapNs);
}

void request_preview_rasters_soon(ProductQtRuntimeService& service) {
  const std::size_t shown = preview_items_shown(service);
  if (shown < kThumbnailPutSpacingItems) {
    (void)request_preview_rasters(service);
    return;
  }
  restart_preview_raster_walk(preview_state(service).preview_raster_walk);
  (void)schedule_main_window_refresh(1);
}

namespace {

void forget_layout_pictures(RuntimePreviewState& state) {
  state.layout_picture_rows.clear();
  state.layout_pictures_next = 0;
  state.layout_pictures_preview.clear();
}

}  // namespace

void put_layout_pictures(ProductQtRuntimeService& service, const std::string& preview_row,
                         const std::vector<const qtui::PreparationRow*>& rows) {
  RuntimePreviewState& state = preview_state(service);
  forget_layout_pictures(state);
  if (preview_items_shown(service) < kThumbnailPutSpacingItems) {
    apply_preview_thumbnails(service, rows, false);
    request_preview_rasters_soon(service);
    return;
  }
  state.layout_picture_rows.reserve(rows.size());
  for (const qtui::PreparationRow* row : rows) {
    if (row != nullptr) state.layout_picture_rows.push_back(row->id);
  }
  state.layout_pictures_preview = preview_row;
  // Not in the layout's own step: that step takes the layout into the rows (a walk of them), and
  // the first slice makes the places of the layout's items.
  (void)schedule_main_window_refresh(1);
}

bool put_layout_pictures_slice(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  if (state.layout_picture_rows.empty()) return false;
  if (service.preview_row_id != state.layout_pictures_preview || service.preview_sheets.empty()) {
    forget_layout_pictures(state);  // another preview is shown: its own put gave its pictures
    return false;
  }
  const std::size_t end = std::min(state.layout_pictures_next + kLayoutPictureSliceRows, state.layout_picture_rows.size());
  std::vector<const qtui::PreparationRow*> rows;
  rows.reserve(end - state.layout_pictures_next);
  for (std::size_t i = state.layout_pictures_next; i < end; ++i) {
    if (const qtui::PreparationRow* row = service.find_row(state.layout_picture_rows[i])) rows.push_back(row);
  }
  state.layout_pictures_next = end;
  apply_preview_thumbnails(service, rows, true);
  if (end < state.layout_picture_rows.size()) {
    (void)schedule_main_window_refresh(1);
    return true;
  }
  forget_layout_pictures(state);
  request_preview_rasters_soon(service);
  return true;
}

std::chrono::milliseconds thumbnail_put_spacing(std::size_t shown_items) {
  if (shown_items < kThumbnailPutSpacingItems) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min<std::size_t>(shown_items / 10, 2000));
}

void apply_file_preview_completions(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  // A slice of a big preview's new layout's pictures, or else of the rasters' walk its puts (or
  // its layout) asked for in an earlier poll: this poll makes no put of its own, and the
  // pictures that came wait for a poll with neither.
  bool walked = put_layout_pictures_slice(service);
  if (!walked && state.preview_raster_walk.active) {
    walked = true;
    (void)walk_preview_rasters(service, state.preview_raster_walk, kRasterWalkSliceItems);
    if (state.preview_raster_walk.active) (void)schedule_main_window_refresh(1);
  }
  bool any_collected = false;
  state.poll_metadata_changed_rows.clear();
  auto& running = state.file_previews.running;
  // A poll takes results for a bounded time: the rest wait for the next, asked for at once, so the
  // window answers between two however many results came at once.
  const auto until = std::chrono::steady_clock::now() + kFilePreviewPollBudget;
  for (auto it = running.begin(); it != running.end();) {
    if (any_collected && std::chrono::steady_clock::now() >= until) {
      (void)schedule_main_window_refresh(1);
      break;
    }
    RunningFilePreviewTask& task = it->second;
    if (!task.future.valid() ||
        task.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    any_collected = true;
    RuntimeFilePreviewCompletion completion;
    try {
      completion = task.future.get();
    } catch (const std::exception& ex) {  // the task wrapper catches; kept for safety
      completion = failed_completion(task.thumbnail, task.source_path, ex.what());
    }
    const std::int64_t now = preview_now_ns(service);
    FilePreviewTaskOutcome outcome;
    outcome.worker_ms = (completion.worker_ns > 0 ? completion.worker_ns : now - task.started_at) / 1000000;
    outcome.total_ms = (now - task.enqueued_at) / 1000000;
    FilePreviewRequest request;
    request.row_id = task.row_id;
    request.source_path = task.source_path;
    request.page_index = task.page_index;
    request.thumbnail = task.thumbnail;
    request.enqueued_at = task.enqueued_at;
    request.reprobe = task.reprobe;
    request.nest_id = task.nest_id;
    request.retake = task.retake;
    outcome.changed = task.reprobe ? apply_reprobed_metadata(service, request.row_id, std::move(completion.meta))
                                   : apply_file_preview_completion(service, request.row_id, std::move(completion),
                                                                   task.retake);
    it = running.erase(it);
    on_file_preview_task_done(service, request, outcome);
    it = running.upper_bound(request.row_id);  // the callback may have started new tasks
  }
  if (!walked) {
    put_polled_thumbnails(service);
  } else if (!state.poll_thumbnail_rows.empty()) {
    (void)schedule_main_window_refresh(1);
  }
  const std::set<std::string> changed_rows = std::move(state.poll_metadata_changed_rows);
  state.poll_metadata_changed_rows.clear();
  if (changes_a_nest_sheet_size(service, changed_rows)) update_nest_file_count_labels(service);
  continue_nesting_preview_after_file_previews(service, any_collected, changed_rows);
  say_unreadable_sources(service);
}

bool ensure_preview_thumbnails_requested(ProductQtRuntimeService& service,
                                         const qtui::PreparationRow& row) {
  if (!row_uses_nesting_preview(service, row)) return false;
  if (row.kind == "nest") {
    // The members that want their thumbnail, by id (a nest may have thousands of members, and
    // the queue may touch the list); each is copied as it is queued.
    std::vector<std::string> wanted;
    for (const qtui::PreparationRow& child : service.preparation_rows) {
      if (child.kind != "nest_file" || child.parent_id != row.id || child.thumbnail.is_valid() ||
          !child.source_error.empty() || !child.preview_note.empty()) {
        continue;
      }
      const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, child);
      if (meta != nullptr && meta->loaded) wanted.push_back(child.id);
    }
    for (const std::string& id : wanted) {
      if (const qtui::PreparationRow* child = service.find_row(id)) {
        const qtui::PreparationRow copy = *child;
        enqueue_file_preview_task(service, copy, true);
      }
    }
    return true;
  }
  ensure_row_thumbnail_requested(service, row);
  return true;
}

void ensure_row_thumbnail_requested(ProductQtRuntimeService& service,
                                    const qtui::PreparationRow& row) {
  // Refused, or withheld from its preview: read no more.
  if (row.thumbnail.is_valid() || !row.source_error.empty() || !row.preview_note.empty()) return;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  if (meta != nullptr && meta->loaded) enqueue_file_preview_task(service, row, true);
}

bool preview_metadata_pending(ProductQtRuntimeService& service, const std::string& row_id) {
  const FilePreviewQueue& queue = preview_state(service).file_previews;
  const auto it = queue.running.find(row_id);
  if (it != queue.running.end() && !it->second.thumbnail) return true;
  return queue.metadata_pending(row_id);
}

bool file_preview_task_pending(ProductQtRuntimeService& service, const std::string& row_id) {
  const FilePreviewQueue& queue = preview_state(service).file_previews;
  return queue.is_running(row_id) || queue.contains(row_id);
}

}  // namespace ryn::gui::runtime
