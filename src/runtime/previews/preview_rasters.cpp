/*
 * Plans, starts and collects background reads of larger row pictures for the preview sheets on
 * show. A walk over the sheet items estimates what each picture will cost and starts reads until
 * the room is used up. A later poll takes the ended reads, puts their images into the pool and
 * queues the rows, after which sheet_picture_for_row finds them there. One key string names the
 * read, the pool entry and the state of the row it was asked for, so a result for a changed row is
 * recognised and dropped. The reads report back through a mutex-guarded list of ended keys.
 */
#include "runtime/previews/preview_rasters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/preview_steps.h"
#include "runtime/previews/processed_effects_state.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn::gui::runtime {
namespace {

constexpr std::size_t kRasterWorkers = 2;

// The part of an item's id or source id that names its row (up to the first '#').
std::string raster_row_name(const std::string& text) { return text.substr(0, text.find('#')); }

const qtui::PreparationRow* row_of_item(const ProductQtRuntimeService& service,
                                        const qtui::PreviewSheetItem& item) {
  // The source id is tried first; an item whose source id is empty or names no known row falls
  // back to its own id. "r7#2" and plain "r7" both look up "r7".
  if (!item.source_id.empty()) {
    if (const qtui::PreparationRow* row = service.find_row(raster_row_name(item.source_id))) return row;
  }
  return service.find_row(raster_row_name(item.id));
}

// A row whose items draw its thumbnail (or its raster in place of it).
bool draws_thumbnail(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  // A row with processed effects draws its processed picture, so a raster for it would never be
  // seen. The subtitle must be set because it is part of the key and the fallback path of the
  // read.
  return (row.kind == "file" || row.kind == "nest_file") && row.thumbnail.is_valid() &&
         !row.subtitle.empty() && !row_has_processed_effects(service, row.id);
}

}  // namespace

// Waits for running reads before the members go away.
PreviewRasterReads::~PreviewRasterReads() { clear(); }

void PreviewRasterReads::start(const std::string& key, const std::string& path,
                               std::uint32_t page, PreviewRasterBody body,
                               std::size_t printed_spots) {
  // Without this check the assignment below would replace the future of a read still in hand.
  if (reads_.count(key) != 0) return;
  // Made on first use, so a start after clear() gets new workers.
  if (!workers_) workers_ = std::make_unique<ThreadPool>(kRasterWorkers, 1);
  // The task holds copies and a share of the ended list, never this object, so it touches no
  // member that belongs to the GUI thread.
  reads_[key] = workers_->submit([path, page, body = std::move(body), key, ended = ended_,
                                  printed_spots] {
    RuntimeFileThumbnail raster;
    try {
      raster = body ? body(path, page) : render_preview_raster(path, page, printed_spots);
    } catch (const std::exception& ex) {
      raster = {};
      raster.error = ex.what();
    }
    // The key is listed before the task returns, so for a moment the GUI thread can see a key
    // whose future is not ready yet.
    const std::lock_guard<std::mutex> lock(ended->mutex);
    ended->keys.push_back(key);
    return raster;
  });
}

std::vector<FinishedPreviewRaster> PreviewRasterReads::take_finished() {
  // Only the reads that said they ended are looked at (thousands may be in hand); one whose
  // result is not set yet (it said so just before returning it) is looked at again next time.
  std::vector<std::string> keys;
  {
    const std::lock_guard<std::mutex> lock(ended_->mutex);
    keys.swap(ended_->keys);
  }
  std::vector<FinishedPreviewRaster> done;
  std::vector<std::string> not_yet;
  for (std::string& key : keys) {
    const auto it = reads_.find(key);
    if (it == reads_.end()) continue;  // dropped by clear()
    // A zero wait only asks; calling get() on an unready future would block the GUI thread.
    if (it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      not_yet.push_back(std::move(key));
      continue;
    }
    done.push_back({it->first, it->second.get()});
    reads_.erase(it);
  }
  if (!not_yet.empty()) {
    const std::lock_guard<std::mutex> lock(ended_->mutex);
    // Appended, not assigned, because other reads may have ended since the swap.
    ended_->keys.insert(ended_->keys.end(), std::make_move_iterator(not_yet.begin()),
                        std::make_move_iterator(not_yet.end()));
  }
  return done;
}

void PreviewRasterReads::clear() {
  // The workers stop first, so no read can add its key after the list is emptied below.
  if (workers_) workers_->shutdown(true);
  workers_.reset();
  reads_.clear();
  const std::lock_guard<std::mutex> lock(ended_->mutex);
  ended_->keys.clear();
}

std::string preview_raster_key(const qtui::PreparationRow& row) {
  // The row id must stay first and hold no line break: apply_preview_raster_results cuts the key
  // at the first one to find the row again.
  std::string key = row.id + "\n" + row.subtitle + "\n" + std::to_string(row.page_index);
  if (row.spot_inks_drawn != 0) key += "\nspots " + std::to_string(row.spot_inks_drawn);
  return key;
}

// Estimates the size before anything is read, using the limits that render_preview_raster passes
// on. The scale starts at 1 and only shrinks, so a small source is never counted as enlarged.
std::uint64_t preview_raster_bytes(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return kPreviewRasterMaxPixels * 4;
  const double w = width;
  const double h = height;
  double s = 1.0;
  if (kPreviewRasterShortSide < std::min(w, h)) s = kPreviewRasterShortSide / std::min(w, h);
  const double pixels = w * s * h * s;
  if (pixels > static_cast<double>(kPreviewRasterMaxPixels)) {
    // Pixels grow with the square of the scale, hence the root: a picture with four times the
    // allowed pixels gets half the scale.
    s *= std::sqrt(static_cast<double>(kPreviewRasterMaxPixels) / pixels);
  }
  if (std::max(w, h) * s > kPreviewRasterLongSide) s *= kPreviewRasterLongSide / (std::max(w, h) * s);
  // At least one pixel a side, so a very thin source still costs something.
  const double tw = std::max(1.0, std::ceil(w * s));
  const double th = std::max(1.0, std::ceil(h * s));
  return static_cast<std::uint64_t>(tw * th) * 4;
}

RuntimeFileThumbnail render_preview_raster(const std::string& path, std::uint32_t page,
                                           std::size_t printed_spots) {
  // Must live until the render returns, as the lowered priority is tied to its scope.
  const ScopedWorkerThreadPriority lowered;
  return render_raster_preview(path, static_cast<std::int32_t>(page), kPreviewRasterShortSide,
                               kPreviewRasterMaxPixels, kPreviewRasterLongSide, "preview raster",
                               {}, nullptr, PdfPreviewSize::shown, printed_spots);
}

qtui::PreviewImage sheet_picture_for_row(ProductQtRuntimeService& service,
                                         const qtui::PreparationRow& row) {
  if (std::optional<qtui::PreviewImage> image = service.hooks().row_preview_image(service, row)) {
    return *image;
  }
  RuntimePreviewState& state = preview_state(service);
  // With an empty pool this spares building a key for each item.
  if (!state.preview_rasters.empty()) {
    const auto it = state.preview_rasters.find(preview_raster_key(row));
    if (it != state.preview_rasters.end() && it->second.is_valid()) return it->second;
  }
  return row.thumbnail;
}

std::size_t request_preview_rasters(ProductQtRuntimeService& service) {
  PreviewRasterWalk walk;
  // A fresh walk with no item limit covers the sheets in one call.
  restart_preview_raster_walk(walk);
  return walk_preview_rasters(service, walk, 0);
}

void restart_preview_raster_walk(PreviewRasterWalk& walk) {
  walk = {};
  walk.active = true;
}

std::size_t walk_preview_rasters(ProductQtRuntimeService& service, PreviewRasterWalk& walk, std::size_t items) {
  if (!walk.active) return 0;
  RuntimePreviewState& state = preview_state(service);
  // A non-zero preview_raster_room in the state replaces the computed half share.
  const std::uint64_t room =
      state.preview_raster_room != 0
          ? state.preview_raster_room
          : state.image_pool->budget().share(SourceImageHolder::previews) / 2;
  std::size_t asked = 0;
  std::size_t looked_at = 0;
  const std::vector<qtui::PreviewSheet>& sheets = service.preview_sheets;
  for (; walk.sheet < sheets.size(); ++walk.sheet, walk.item = 0) {
    const qtui::PreviewSheet& sheet = sheets[walk.sheet];
    // A single picture's sheet draws the row's detail preview once it is read.
    if (is_single_picture_sheet(sheet)) continue;
    for (; walk.item < sheet.items.size(); ++walk.item) {
      // Skipped items count too. With items = 2 the third item returns before it is handled, and
      // walk.item still points at it for the next slice.
      if (items != 0 && looked_at++ == items) return asked;  // the rest at the next slice
      const qtui::PreparationRow* row = row_of_item(service, sheet.items[walk.item]);
      if (row == nullptr || !draws_thumbnail(service, *row)) continue;
      std::string key = preview_raster_key(*row);
      if (walk.counted.count(key) != 0) continue;
      const auto cached = state.preview_rasters.find(key);
      const bool in_pool = cached != state.preview_rasters.end();
      const RuntimeFilePreviewMeta* meta = in_pool ? nullptr : file_preview_meta_for_row(service, *row);
      // A held raster counts with its real size, one not held with the estimate, or the largest
      // size while its metadata is not loaded.
      const std::uint64_t bytes = in_pool                              ? PreviewImageCache::image_bytes(cached->second)
                                  : meta != nullptr && meta->loaded ? preview_raster_bytes(meta->pixel_width, meta->pixel_height)
                                                                    : preview_raster_bytes(0, 0);
      // The first raster that does not fit ends the walk, even if a smaller one follows. With room
      // for 100 and rasters of 40, two are planned (80) and the third (120) stops it.
      if (walk.planned + bytes > room) {
        walk.active = false;
        return asked;
      }
      walk.planned += bytes;
      // A raster already being read has been added to the plan above but is not asked for again.
      if (!in_pool && !state.preview_raster_reads.reading(key)) {
        const std::string path =
            meta != nullptr && !meta->source_path.empty() ? meta->source_path : row->subtitle;
        state.preview_raster_reads.start(key, path,
                                         static_cast<std::uint32_t>(std::max(0, row->page_index)),
                                         state.preview_raster_task, row->spot_inks_drawn);
        ++asked;
      }
      walk.counted.insert(std::move(key));
    }
  }
  walk.active = false;
  return asked;
}

std::size_t apply_preview_raster_results(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  if (state.preview_raster_reads.size() == 0) return 0;
  std::vector<FinishedPreviewRaster> finished = state.preview_raster_reads.take_finished();
  std::vector<std::string> rows;
  for (FinishedPreviewRaster& done : finished) {
    // A failed read leaves nothing in the pool and is no longer in hand, so a later walk can ask
    // for it again.
    if (!done.raster.ok || !done.raster.image.is_valid()) continue;
    const qtui::PreparationRow* row = service.find_row(done.key.substr(0, done.key.find('\n')));
    // A row gone, or moved to another source, since it was asked for.
    if (row == nullptr || preview_raster_key(*row) != done.key) continue;
    if (state.preview_rasters.insert_or_assign(done.key, std::move(done.raster.image))) {
      rows.push_back(row->id);
    }
  }
  // A single picture's sheet draws the detail preview (or the thumbnail until it is read): the
  // rasters wait in the pool for the sheets that draw them.
  const bool single = std::any_of(service.preview_sheets.begin(), service.preview_sheets.end(),
                                  [](const qtui::PreviewSheet& sheet) {
                                    return is_single_picture_sheet(sheet);
                                  });
  // The result counts rows passed on to the sheets, so it is 0 here even when the pool has just
  // taken rasters.
  if (rows.empty() || single) return 0;
  // Added to the list so that rows already waiting there are kept.
  state.poll_thumbnail_rows.insert(state.poll_thumbnail_rows.end(), rows.begin(), rows.end());
  put_polled_thumbnails(service);
  return rows.size();
}

}  // namespace ryn::gui::runtime
