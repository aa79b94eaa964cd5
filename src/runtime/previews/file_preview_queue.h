#pragma once

// The file preview queue: one metadata or thumbnail task per preparation row, run by the queue's
// worker threads, as many as the hardware's limit (2, 3 or 4), and collected by the snapshot poll
// without waiting. Results are applied on the GUI thread to the row, the metadata cache and the
// sheets on show; a finished metadata task asks for the row's thumbnail. Nothing is retried.
// Everything here runs on the GUI thread except the task bodies.
//
// The workers never wait for the window: each is handed several tasks ahead
// (kFilePreviewTasksPerWorker), and takes the next as soon as one ends, while the poll collects
// whatever has ended since the last. A large nest or import is read at the speed of the disk and
// the decoders, not at one task per worker per refresh of the window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/thread_pool.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/previews/raster_preview.h"
#include "settings/image_processing.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct RuntimeFilePreviewCompletion {
  RuntimeFilePreviewMeta meta;     // loaded only after a successful metadata task
  RuntimeFileThumbnail thumbnail;  // ok only after a successful thumbnail task
  bool thumbnail_task = false;
  // How long the task body ran (a task handed ahead waits for its worker before it starts).
  std::int64_t worker_ns = 0;
  // A metadata task found the file unchanged since its remembered refusal (meta.error) and did
  // not read it: the row is marked again without a line.
  bool refusal_remembered = false;
};

struct FilePreviewRequest {
  std::string row_id;
  std::string source_path;
  std::uint32_t page_index = 0;
  bool thumbnail = false;
  std::int64_t enqueued_at = 0;  // steady nanoseconds
  // Metadata asked for again after a settings change (reprobe_all_row_metadata).
  bool reprobe = false;
  // The nest whose member the row was when it was queued (empty for a row of no nest); none when
  // not known, as when the row's id changed since (rekey_file_preview_queue).
  std::optional<std::string> nest_id;
  // A thumbnail's spot channels drawn in their colours (printed_spot_channels of the row's job).
  std::size_t printed_spots = 0;
  // The row takes its file as it is now (take_row_source_as_it_is_now).
  bool retake = false;
};

struct RunningFilePreviewTask {
  std::string row_id;
  std::string source_path;
  std::uint32_t page_index = 0;
  bool thumbnail = false;
  std::int64_t enqueued_at = 0;
  bool reprobe = false;
  std::int64_t started_at = 0;
  std::optional<std::string> nest_id;  // as FilePreviewRequest::nest_id
  bool retake = false;
  std::future<RuntimeFilePreviewCompletion> future;
};

// Tasks handed to each worker beyond the one it runs: enough that the workers go on reading
// between two polls of the window, few enough that a row asked for later waits little.
inline constexpr std::size_t kFilePreviewTasksPerWorker = 32;
// A finished task asks the window for a refresh in kFilePreviewRefreshMs; while more than
// kFilePreviewBatchPending requests wait (a large import or nest), in kFilePreviewBatchRefreshMs,
// so the window is not kept busy taking a few results at a time.
inline constexpr int kFilePreviewRefreshMs = 75;
inline constexpr std::size_t kFilePreviewBatchPending = 24;
inline constexpr int kFilePreviewBatchRefreshMs = 250;
// The time a poll spends taking results at most (the rest are taken by the next poll).
inline constexpr std::chrono::milliseconds kFilePreviewPollBudget{40};
// Thumbnails the polls brought are put into the sheets on show at once while those hold fewer
// than kThumbnailPutSpacingItems items. A bigger preview is walked whole each time its pictures
// change (the put, then the window's look at every item), so while its members are read the
// thumbnails wait and are put together, a tenth of a millisecond an item after the last put
// (a second for 10,000 items), two seconds at most, or eight times what the last put took when
// that is longer (counted up to a second): the window spends a small share of its time on it,
// however many results come and however busy its cores are.
inline constexpr std::size_t kThumbnailPutSpacingItems = 1000;
inline constexpr std::int64_t kThumbnailPutCostCapNs = 1'000'000'000;
std::chrono::milliseconds thumbnail_put_spacing(std::size_t shown_items);
// Puts the pictures of RuntimePreviewState::poll_thumbnail_rows into the sheets on show, spaced
// as above (a later poll puts what waits).
void put_polled_thumbnails(ProductQtRuntimeService& service);
// Asks for the rasters the preview's pictures want (request_preview_rasters): at once for a
// preview of fewer than kThumbnailPutSpacingItems items, else from the start of the next poll's
// apply_file_preview_completions on, apart from the put or the layout that asked (the walk goes
// through every item of the preview), kRasterWalkSliceItems items a poll.
inline constexpr std::size_t kRasterWalkSliceItems = 1000;
void request_preview_rasters_soon(ProductQtRuntimeService& service);
// Puts the pictures of `rows` (a nest's members) into the new layout on show for `preview_row`
// and then asks for its rasters: at once into a preview of fewer than kThumbnailPutSpacingItems
// items; into a bigger one kLayoutPictureSliceRows rows a slice, one at the start of each
// following poll's apply_file_preview_completions (a put of 10,000 members took the window
// 100 ms of work, and several times that on busy cores).
inline constexpr std::size_t kLayoutPictureSliceRows = 500;
void put_layout_pictures(ProductQtRuntimeService& service, const std::string& preview_row,
                         const std::vector<const qtui::PreparationRow*>& rows);
// The next slice of put_layout_pictures (false when none waits, or the preview is another's now).
bool put_layout_pictures_slice(ProductQtRuntimeService& service);

// Pending requests and handed tasks ("running": handed to the workers, running or next in their
// line) by row id. A row id occurs at most once in the whole queue, whatever the kind. The pending
// row ids are indexed, so asking about a row costs the same with ten or ten thousand requests
// waiting. Requests are taken first in, first out within each source file and one file after
// another in turn: the pages of a PDF of thousands of pages hold a picture dropped after it for
// one read of each, not for all of them (every file's rows wait for their reads before they may
// be ripped).
class FilePreviewQueue {
 public:
  FilePreviewQueue() = default;
  FilePreviewQueue(const FilePreviewQueue&) = delete;
  FilePreviewQueue& operator=(const FilePreviewQueue&) = delete;
  ~FilePreviewQueue();
  // False, adding nothing, when the row already has a pending request or a running task.
  bool push(FilePreviewRequest request);
  // A request is pending or a task handed for this source file.
  bool reads_source(const std::string& source_path) const;
  // A pending request has this row id (running tasks are not looked at).
  bool contains(const std::string& row_id) const { return pending_ids_.count(row_id) != 0; }
  // A pending request of this row id asks for metadata.
  bool metadata_pending(const std::string& row_id) const;
  bool is_running(const std::string& row_id) const { return running.count(row_id) != 0; }
  std::size_t pending_count() const { return pending_count_; }
  std::size_t active_count() const { return running.size(); }
  // The metadata requests and tasks of the nest's members (those queued as its members, pending
  // or handed), counted as they come and go, not by a walk of the list; none when a request whose
  // nest is not known asks for metadata (a row renamed since it was queued, say).
  std::optional<std::size_t> nest_metadata_count(const std::string& nest_id) const;
  // The pending requests in the order they would be taken.
  std::deque<FilePreviewRequest> pending() const;
  std::optional<FilePreviewRequest> take_front();
  // Hands over the pending requests (in the order they would be taken) and leaves none; running
  // tasks go on.
  std::deque<FilePreviewRequest> take_pending();
  // Drops the pending requests and the handed tasks: tasks not begun never run, and the ones
  // running are waited for.
  void clear();
  // The workers, `threads` of them, made on first use (and again after clear()).
  ThreadPool& workers(std::size_t threads);

  std::map<std::string, RunningFilePreviewTask> running;

 private:
  std::unique_ptr<ThreadPool> workers_;
  // The pending requests of each source file, and the files in their turn (each once).
  std::unordered_map<std::string, std::deque<FilePreviewRequest>> by_source_;
  std::deque<std::string> turns_;
  std::size_t pending_count_ = 0;
  std::unordered_map<std::string, bool> pending_ids_;  // row id -> asks for a thumbnail
  void count_metadata(const FilePreviewRequest& request, int step);
  // Pending metadata requests by the nest of their row (FilePreviewRequest::nest_id), and those
  // whose nest is not known.
  std::unordered_map<std::string, std::size_t> pending_metadata_by_nest_;
  std::size_t pending_metadata_renamed_ = 0;
};

// Moves pending requests and running tasks from old row ids to new ones (old id -> new id), as
// when rows enter or leave a nest; a row id still occurs at most once.
void rekey_file_preview_queue(FilePreviewQueue& queue,
                              const std::map<std::string, std::string>& ids);

// What the collector hands to the done callback.
struct FilePreviewTaskOutcome {
  bool changed = false;
  std::int64_t worker_ms = 0;
  std::int64_t total_ms = 0;
};

// The workers reading at once: 4 from 12 hardware threads, 3 from 6, else 2 (0 included).
std::size_t file_preview_task_limit(unsigned hardware_threads);
// The limit for the service's (injectable) hardware thread count.
std::size_t file_preview_task_limit(ProductQtRuntimeService& service);

// The body of one task (task thread): the source metadata, or the row's thumbnail (read at the
// preview raster's limits and reduced to kRowThumbnailSide on its longer side, its first
// `printed_spots` spot channels drawn in their colours).
RuntimeFilePreviewCompletion run_file_preview_task(const std::string& source_path,
                                                   std::uint32_t page_index, bool thumbnail,
                                                   const ImageProcessingSettings& settings,
                                                   const PreviewTelemetryWriter& telemetry = {},
                                                   std::size_t printed_spots = 0);

// Queues a request for a "file" or "nest_file" row with a source path and drains the queue;
// false when nothing was queued (wrong kind, no path, or the row already has a request).
bool enqueue_file_preview_task(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               bool thumbnail);
void drain_runtime_file_preview_queue(ProductQtRuntimeService& service);
// The poll step: applies every finished task, then updates the nests' counts and the nesting
// preview of the focused nest.
void apply_file_preview_completions(ProductQtRuntimeService& service);
// `retake`: the metadata of a request that takes the row's file as it is now.
bool apply_file_preview_completion(ProductQtRuntimeService& service, const std::string& row_id,
                                   RuntimeFilePreviewCompletion completion, bool retake = false);
// The log panel's line for a source that cannot be read: "[WARN] Cannot read <file name>: it
// stays in the list, marked, but cannot be nested or ripped. Reason: <reason>".
std::string unreadable_source_line(const std::string& file_name, const std::string& reason);
// The same for the pages (their numbers, from 1) of one file refused for the same cause, the
// first page's reason said of each: "[WARN] Cannot read 3 pages of <file name> (pages 2, 4 and
// 6): they stay in the list, marked, but cannot be nested or ripped. Reason: each page is
// refused: <cause>".
std::string unreadable_pages_line(const std::string& file_name, const std::string& reason,
                                  const std::vector<std::uint32_t>& pages);
// Writes the waiting lines of unreadable sources of which no read is left.
void say_unreadable_sources(ProductQtRuntimeService& service);
// Marks the row's source as unreadable for `reason` (its size text, warning badge and tool tip;
// such a row is not nested or ripped) and, with `say`, writes the line above. The identity of the
// file it was made for (the row's metadata, else `probed`'s) is kept with the row.
void refuse_unreadable_source(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                              const std::string& reason, const RuntimeFilePreviewMeta* probed,
                              bool say);
void on_file_preview_task_done(ProductQtRuntimeService& service, const FilePreviewRequest& request,
                               const FilePreviewTaskOutcome& outcome);
bool ensure_preview_thumbnails_requested(ProductQtRuntimeService& service,
                                         const qtui::PreparationRow& row);
void ensure_row_thumbnail_requested(ProductQtRuntimeService& service,
                                    const qtui::PreparationRow& row);
// Asks the workers to probe the source of every "file" and "nest_file" row with a path again
// (after a change of the settings the metadata is read with); nothing is read on the calling
// thread. Each result that loads is applied as it comes, as the metadata of a finished task is,
// except that an identity recorded earlier is kept and a row with its own size keeps its size
// text; one that does not load changes nothing. A row with a task in hand is probed again once
// that task is done.
void reprobe_all_row_metadata(ProductQtRuntimeService& service);
// The "file" or "nest_file" row takes its file as it is now: its metadata is read again, and the
// identity of the file as that read found it replaces the one recorded before (which a RIP checks
// the file against; a row the hot folder manages stays managed), then its picture. A row with a
// metadata task in hand is read again once that task is done. The log panel says when the row
// has taken it: "[INFO] <title> is taken as it is now.". False when the row is no such row.
bool take_row_source_as_it_is_now(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
// A metadata task for the id is running or pending.
bool preview_metadata_pending(ProductQtRuntimeService& service, const std::string& row_id);
// Any task (metadata or thumbnail) for the id is running or pending.
bool file_preview_task_pending(ProductQtRuntimeService& service, const std::string& row_id);

}  // namespace ryn::gui::runtime
