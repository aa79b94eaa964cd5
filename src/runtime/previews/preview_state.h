#pragma once

// The preview area's state inside the runtime service, made on first use and kept through
// ProductQtRuntimeService::preview_state. The steady clock, the hardware thread count and the
// file-preview task body can be replaced (tests run tasks held on promises and time that does
// not pass by itself). GUI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hotfolder/hot_folder_ready_file.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/source_identity_matching.h"
#include "runtime/previews/ai_upscale_preview.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/cache_cleanup.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_image_cache.h"
#include "runtime/previews/preview_rasters.h"
#include "runtime/previews/preview_task_sessions.h"
#include "runtime/previews/processed_sources.h"

namespace ryn::gui::runtime {

// The postponed nesting preview: only the newest request survives.
struct NestingPreviewRebuildSession {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string title;
  std::int32_t with_images = 0;
  std::uint64_t max_sheets = 0;
  std::int64_t enqueued_at = 0;  // steady ns
  std::int64_t due_at = 0;
};

// A running processed preview (by processed cache key) and processed source (by row id).
struct ProcessedPreviewTask {
  std::string row_id;
  std::future<RuntimeProcessedPreviewCompletion> future;
};
struct ProcessedSourceTask {
  std::string path;  // the processed source path current when the task started
  std::future<RuntimeProcessedCropAnalysisResult> future;
};

// A row's finished processed source; usable only while `key_path` is the row's current path and
// the file exists.
struct ProcessedSourceCacheEntry {
  std::string key_path;
  std::string file_path;
  PixelRect crop;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  qtui::PreviewImage preview;
};

// The last failed processed source of a row: not retried for the same path until the preview
// cache is cleared.
struct ProcessedSourceRowFailure {
  std::string path;
  std::string error;
};

// The processed preview last stored for a row, with the key it was made for.
struct ProcessedCropCacheEntry {
  std::string key;
  qtui::PreviewImage image;
  PixelRect crop;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  bool has_crop = false;
};

// Everything a processed-source task needs, copied on the GUI thread.
struct ProcessedSourcePayload {
  std::string row_id;
  RowRipSource input;
  std::uint32_t page_index = 0;
  std::uint32_t short_side_px = 1;
  std::uint32_t long_side_px = 1;
  RuntimePreviewEffectSettings effects;
  bool background_on = false;
  bool knockout_on = false;
  bool halftone_on = false;
  std::string png_path;
};

using ProcessedSourceTaskBody =
    std::function<RuntimeProcessedCropAnalysisResult(ProcessedSourcePayload payload)>;

using NestLayoutFunction = std::function<NestLayoutOutcome(const NestLayoutJob& job)>;

using FilePreviewTaskBody = std::function<RuntimeFilePreviewCompletion(
    const std::string& path, std::uint32_t page, bool thumbnail,
    const ImageProcessingSettings& settings)>;

struct RuntimePreviewState {
  // Steady time in nanoseconds; the real steady clock unless replaced.
  std::function<std::int64_t()> steady_now_ns;
  // Hardware threads the task limit is taken from; std::thread::hardware_concurrency unless
  // replaced.
  std::function<unsigned()> hardware_threads;
  // The task body; empty: run_file_preview_task with the service's telemetry writer.
  FilePreviewTaskBody file_preview_task;

  FilePreviewQueue file_previews;
  // Ready files of the hot folder that a poll took from the session's inbox but did not reach (a
  // poll imports one batch); the next poll takes them first, in their order. Kept here, not put
  // back into the inbox: a drop of thousands of files would be copied back at every poll.
  std::deque<HotFolderReadyFile> hotfolder_ready_backlog;
  // The same for dropped folders; taken after the files.
  std::deque<HotFolderReadyFolder> hotfolder_folder_backlog;
  // How many files at the head of the first folder's list were looked at and are still to be
  // imported (the files the list already held are taken out of that list as they are found).
  std::size_t hotfolder_folder_files_checked = 0;
  // Sources skipped as already listed over the polls of one arrival (a folder looked at over
  // several polls; the first scans after a start, which offer again every source not done yet),
  // the line of the first, and when the first and the last were skipped (the session's steady
  // clock): said in one line once no ready file waits and the scans have offered no more for a
  // while (hotfolder_intake.cpp).
  std::size_t hotfolder_loaded_skipped = 0;
  std::string hotfolder_first_loaded_line;
  std::chrono::steady_clock::time_point hotfolder_loaded_first_at{};
  std::chrono::steady_clock::time_point hotfolder_loaded_last_at{};
  // The rows made ready for matching by the last batch, kept for the next: a poll makes ready
  // only the rows added or changed since, not the whole list again.
  RuntimeRowSourceIndex hotfolder_row_index;
  // When a batch of the drain last saved the workspace (the session's steady clock); none before
  // the first.
  std::optional<std::chrono::steady_clock::time_point> hotfolder_workspace_saved_at;
  // The rows whose metadata a metadata task's done callback changed while the poll step runs.
  std::set<std::string> poll_metadata_changed_rows;
  // Sources found unreadable whose line waits until no read of the same file is left, so that
  // the pages of a file refused for one cause are said in one line with their count: by the
  // file's path and the cause (its page numbers left out).
  struct UnreadableLine {
    std::string source_path;
    std::string file_name;
    std::string reason;                // the first page's
    std::string reader_words;          // the first page's refusal as its reader said it
    std::vector<std::uint32_t> pages;  // their numbers (from 1), in the order refused
  };
  std::map<std::string, UnreadableLine> unreadable_lines;
  // The source paths whose embedded colour profile the log panel has told of (once per file).
  std::set<std::string> profiles_said;
  // The notes of a file the log panel has told of, each once: a resolution no artwork has (by the
  // file's path), pictures that print blank (by the file's path and the note).
  std::set<std::string> file_notes_said;
  // Rows to probe again once the task they have in hand is done (reprobe_all_row_metadata), and
  // rows to take their file as it is now then (take_row_source_as_it_is_now).
  std::set<std::string> reprobe_after_task;
  std::set<std::string> retake_after_task;
  // Rows whose metadata probe lost its PDF renderer to a stop from outside: read again in a
  // fresh renderer once the task is done, and how often that befell each row.
  std::set<std::string> probe_again_after_task;
  std::map<std::string, int> probes_stopped_from_outside;
  // Rows whose thumbnail or preview raster the polls brought: put into the sheets at a poll's
  // end, in one walk (file_preview_queue.h: a big preview takes them at a spacing); whether a
  // thumbnail read is among them; and when they were last put.
  std::vector<std::string> poll_thumbnail_rows;
  bool poll_thumbnails_read = false;
  std::optional<std::int64_t> thumbnails_put_at_ns;  // preview_now_ns()
  std::int64_t thumbnails_put_cost_ns = 0;           // what the last put took
  // A big preview's walk for the rasters its pictures want, begun in the poll after the put that
  // asked for it (request_preview_rasters_soon) and made a slice a poll: the walk goes through
  // every item, and made in the put's step it made the longest steps of a big nest's reading
  // longer by a half.
  PreviewRasterWalk preview_raster_walk;
  // A big preview's new layout: its rows (the nest's members, in list order) whose pictures are
  // put into its items a slice a poll (put_layout_pictures_slice), the next of them, and the row
  // whose preview the layout is (the slices end when another preview is shown).
  std::vector<std::string> layout_picture_rows;
  std::size_t layout_pictures_next = 0;
  std::string layout_pictures_preview;
  // Where the items of the sheets on show lie (sheet, item) by the names a picture is put by:
  // the part of their id and of their source id that names a row, and their file and page, each
  // by its hash (a put matches every item it finds by the item's own names, so two names of one
  // hash cost it a look, and the places hold no text: a big layout's places are made in a few
  // milliseconds). Made for the list of `generation`, so that a put finds its items without
  // walking the sheets; a put keeps it (it changes no name), any other change of the list has it
  // made again.
  struct ItemPlaces {
    using Place = std::pair<std::size_t, std::size_t>;
    using Places = std::vector<Place>;
    std::uint64_t generation = 0;
    std::unordered_multimap<std::uint64_t, Place> by_row;
    std::unordered_multimap<std::uint64_t, Place> by_source;
  };
  ItemPlaces preview_item_places;
  // The nest whose nesting preview waits for its files' previews; empty when none.
  std::string deferred_nesting_preview_row;

  // The pool the image caches below charge: the previews' share of the program's source-image
  // budget.
  std::shared_ptr<PreviewImagePool> image_pool =
      std::make_shared<PreviewImagePool>(program_source_image_budget());

  // Detail previews: the session, the finished images by key, and the task body (empty:
  // render_detail_preview).
  ProductGuiDetailPreviewTaskSession detail_previews;
  PreviewImageCache detail_preview_cache{image_pool};
  DetailPreviewTaskFunction detail_preview_task;

  // The nesting preview: the session (its clock is steady_now_ns), the generation that decides
  // whether a result is current, the postponed request and the layout (empty: run_nest_layout).
  ProductGuiNestingPreviewTaskSession nesting_preview;
  std::uint64_t nesting_preview_generation = 0;
  std::optional<NestingPreviewRebuildSession> nesting_rebuild;
  NestLayoutFunction nest_layout;
  // Set by tests: the nesting session gets no task function and refuses the start.
  bool nesting_task_unavailable = false;

  // The last final single-file sheet of each row. (Failed processed previews are the service's
  // processed_source_failures, by processed cache key, which the snapshot reports once.)
  std::map<std::string, qtui::PreviewSheet> single_file_preview_sheets;

  // Processed previews: finished images by processed cache key, running tasks by key, the
  // preview last stored per row.
  PreviewImageCache processed_preview_images{image_pool};
  std::map<std::string, ProcessedPreviewTask> processed_preview_tasks;
  std::map<std::string, ProcessedCropCacheEntry> processed_crop_cache;
  // Processed sources by row id: running tasks, finished entries and the last failure.
  std::map<std::string, ProcessedSourceTask> processed_source_tasks;
  std::map<std::string, ProcessedSourceCacheEntry> processed_source_cache;
  std::map<std::string, ProcessedSourceRowFailure> processed_source_row_failures;
  // "<row id>\n<effects signature>" of each removal said to have left almost nothing.
  std::set<std::string> removal_left_nothing_said;
  // The runtime cache files (UTF-8) each row uses; a file goes when no row lists it any more.
  std::map<std::string, std::set<std::string>> runtime_cache_files;
  // Row thumbnails run through the row's effects, one per row ("id\nsignature\nWxH").
  PreviewImageCache processed_thumbnails{image_pool};
  // Preview rasters of the rows the shown sheets draw (preview_raster_key), their reads, and
  // the read's body (empty: render_preview_raster), and the bytes the rasters of the shown
  // sheets may take (0: half the pool's share).
  PreviewImageCache preview_rasters{image_pool};
  PreviewRasterReads preview_raster_reads;
  PreviewRasterBody preview_raster_task;
  std::uint64_t preview_raster_room = 0;
  // Auto Crop: results, analysed and requested rows, failures, and the queue with the set of the
  // ids in it (an id is queued once).
  std::map<std::string, AutoCropRecord> auto_crop_results;
  std::set<std::string> auto_crop_analysed;
  std::set<std::string> auto_crop_requested;
  std::map<std::string, std::string> auto_crop_failures;
  std::deque<std::string> auto_crop_queue;
  std::set<std::string> auto_crop_pending;
  // AI upscale previews: running tasks by row id; the upscaler run (empty: run_ai_upscale); the
  // mandatory-update check of a feature (empty: nothing blocks).
  std::map<std::string, RuntimeAiUpscaleTask> ai_upscale_tasks;
  std::function<AiUpscaleResult(const AiUpscaleRequest&)> ai_upscale_run;
  std::function<std::optional<qtui::CommandResult>(const std::string& feature)>
      mandatory_update_block;
  // The processed-source task body; empty: write_processed_source.
  ProcessedSourceTaskBody processed_source_task;
  // Deletes removed rows' cache files apart from the GUI thread; last, so that it goes first,
  // running what is still due.
  RuntimeCacheCleanup cache_cleanup;
};

// The service's preview state, made on first use.
RuntimePreviewState& preview_state(ProductQtRuntimeService& service);
std::int64_t preview_now_ns(ProductQtRuntimeService& service);
// The hardware threads the preview tasks and the nest solvers plan with (hardware_threads).
unsigned preview_hardware_threads(ProductQtRuntimeService& service);
// The performance-log writer of the service (its write_runtime_perf_telemetry hook); safe to
// call from task threads while the service lives.
PreviewTelemetryWriter preview_telemetry_writer(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
