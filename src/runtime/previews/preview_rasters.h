#pragma once

// Preview rasters: a row's picture at the preview raster's limits (kPreviewRasterShortSide,
// kPreviewRasterMaxPixels, kPreviewRasterLongSide) for the items of the preview sheets on show,
// which would otherwise draw the row's thumbnail (kRowThumbnailSide) larger than it is. They are
// images of the previews' pool (RuntimePreviewState::preview_rasters) under its budget: the
// shown sheets ask, in the order of their items, for as many as half the pool's share holds;
// the rest of their items keep the thumbnail. The pool evicts a raster as it evicts any preview
// image, and it is read again when a sheet shows its row again. Reads run on two workers of
// their own at lowered priority; the GUI thread only asks and takes what ended.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/thread_pool.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/preparation_row.h"
#include "runtime/previews/raster_preview.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Reads one raster (a worker thread).
using PreviewRasterBody =
    std::function<RuntimeFileThumbnail(const std::string& path, std::uint32_t page)>;

struct FinishedPreviewRaster {
  std::string key;
  RuntimeFileThumbnail raster;
};

// The raster reads in hand, by raster key. GUI thread only.
class PreviewRasterReads {
 public:
  PreviewRasterReads() = default;
  PreviewRasterReads(const PreviewRasterReads&) = delete;
  PreviewRasterReads& operator=(const PreviewRasterReads&) = delete;
  ~PreviewRasterReads();

  bool reading(const std::string& key) const { return reads_.count(key) != 0; }
  std::size_t size() const { return reads_.size(); }
  // Starts the read unless one of the key is in hand (its first `printed_spots` spot channels
  // drawn in their colours; a body of its own reads as it reads).
  void start(const std::string& key, const std::string& path, std::uint32_t page,
             PreviewRasterBody body, std::size_t printed_spots = 0);
  // The reads that ended, each once (a read that threw comes back not ok with its message).
  std::vector<FinishedPreviewRaster> take_finished();
  // Drops the reads: those not begun never run, the running ones are waited for.
  void clear();

 private:
  // The keys of the reads that ended since the last take, said by each read as it ends.
  struct Ended {
    std::mutex mutex;
    std::vector<std::string> keys;
  };
  std::unique_ptr<ThreadPool> workers_;
  std::map<std::string, std::future<RuntimeFileThumbnail>> reads_;
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
};

// "<row id>\n<source path>\n<page>", and "\nspots <n>" when its picture draws n spot channels
// in their colours (PreparationRow::spot_inks_drawn): the row's raster in the pool, drawn again
// for another printer's spot inks.
std::string preview_raster_key(const qtui::PreparationRow& row);
// The raster's size in bytes for a source of width x height pixels (0 x 0: the largest).
std::uint64_t preview_raster_bytes(std::uint32_t width, std::uint32_t height);
// The body of a read: the page within the preview raster's limits.
RuntimeFileThumbnail render_preview_raster(const std::string& path, std::uint32_t page,
                                           std::size_t printed_spots = 0);

// The picture a preview sheet item of the row draws: the row's processed picture when it has
// effects, else its raster when the pool holds one (marked used), else its thumbnail.
qtui::PreviewImage sheet_picture_for_row(ProductQtRuntimeService& service,
                                         const qtui::PreparationRow& row);
// Asks for the rasters of the rows whose thumbnail the shown sheets draw, in the order of the
// items, while those held and asked for fit in half the pool's share; the number asked for.
std::size_t request_preview_rasters(ProductQtRuntimeService& service);
// The same walk made over several polls (a big preview's): where it stands, the bytes planned
// so far and the rasters counted in them (by key: a row with copies is met once an item).
struct PreviewRasterWalk {
  bool active = false;
  std::size_t sheet = 0;
  std::size_t item = 0;
  std::uint64_t planned = 0;
  std::unordered_set<std::string> counted;
};
// Starts the walk again from the first item.
void restart_preview_raster_walk(PreviewRasterWalk& walk);
// Walks on over at most `items` items (0: to the end), asking as request_preview_rasters does;
// the walk ends (no longer active) at the last item or once the room is full, or when the sheets
// no longer reach where it stood. The number asked for.
std::size_t walk_preview_rasters(ProductQtRuntimeService& service, PreviewRasterWalk& walk, std::size_t items);
// Keeps the rasters that were read in the pool and puts them into the shown sheets (as
// put_polled_thumbnails does: a big preview takes them at a spacing); the rasters taken.
std::size_t apply_preview_raster_results(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
