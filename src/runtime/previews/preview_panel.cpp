/*
 * Builds what the preview panel shows for the selected row and keeps its pictures current.
 * rebuild_preview is the main way in: a row that uses the nesting preview has its layout deferred
 * or scheduled, while a file gets its sheet at once, from one picture or from a layout of its
 * copies. publish_preview_summary then copies the title and the first sheet's identity into the
 * runtime state. Pictures that arrive later go into the sheets on show through
 * apply_preview_thumbnails, which mixes the content signature of each sheet it changes. A crop
 * belongs to one picture size, so it is rescaled when that size changes.
 */
#include "runtime/previews/preview_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
#include "runtime/previews/preview_rasters.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/preview_steps.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn::gui::runtime {
using namespace preview_detail;

// ---- crops and pictures ------------------------------------------------------------------

CropRect rescale_crop_rect(const CropRect& crop, std::uint32_t ref_w, std::uint32_t ref_h,
                           std::uint32_t target_w, std::uint32_t target_h) {
  // An empty crop or a picture without size gives an empty rectangle. Callers take that as "no
  // crop" and turn to their next source, so this function does not fall back to the whole picture
  // itself.
  if (crop.width == 0 || crop.height == 0 || ref_w == 0 || ref_h == 0 || target_w == 0 ||
      target_h == 0) {
    return {};
  }
  const double sx = static_cast<double>(target_w) / ref_w;
  const double sy = static_cast<double>(target_h) / ref_h;
  // The value is clamped before the cast, since casting a double outside the range of the unsigned
  // type is undefined. It also keeps each edge inside the target picture.
  const auto limit = [](double v, std::uint32_t max) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(max)));
  };
  // The near edges round down and the far edges round up, so the scaled crop covers every pixel
  // the old one touched. With x 10 and width 5 of 100 scaled to 33, the edges 3.3 and 4.95 become
  // 3 and 5, a crop of width 2. The far edge is scaled itself, not added up from a rounded width.
  const std::uint32_t x1 = limit(std::floor(crop.x * sx), target_w);
  const std::uint32_t y1 = limit(std::floor(crop.y * sy), target_h);
  const std::uint32_t x2 =
      limit(std::ceil((static_cast<double>(crop.x) + crop.width) * sx), target_w);
  const std::uint32_t y2 =
      limit(std::ceil((static_cast<double>(crop.y) + crop.height) * sy), target_h);
  // A crop that lies wholly outside the reference picture has both edges clamped to the same
  // border, which leaves nothing of it.
  if (x1 >= x2 || y1 >= y2) return {};
  return {x1, y1, x2 - x1, y2 - y1};
}

// Cuts a crop to a picture of w x h. A crop that is empty or starts outside the picture becomes
// the whole picture, so the result is empty only when the picture itself is. For example {90, 0,
// 20, 50} in 100 x 50 gives {90, 0, 10, 50}, and {100, 0, 20, 50} gives {0, 0, 100, 50}.
CropRect clamp_crop_rect(const CropRect& crop, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return {};
  const CropRect whole{0, 0, w, h};
  if (crop.width == 0 || crop.height == 0 || crop.x >= w || crop.y >= h) return whole;
  // Added in 64 bits: a large x plus a large width could wrap around in 32 bits and give a right
  // edge left of x.
  const std::uint32_t right =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{crop.x} + crop.width, w));
  const std::uint32_t bottom =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{crop.y} + crop.height, h));
  if (right <= crop.x || bottom <= crop.y) return whole;
  return {crop.x, crop.y, right - crop.x, bottom - crop.y};
}

namespace {

// The crop of the metadata (none: the whole picture) at w x h pixels.
CropRect scaled_meta_crop_rect(const RuntimeFilePreviewMeta* meta, std::uint32_t w, std::uint32_t h) {
  if (meta != nullptr && meta->loaded && meta->crop.width != 0 && meta->crop.height != 0) {
    const CropRect scaled =
        rescale_crop_rect({meta->crop.x, meta->crop.y, meta->crop.width, meta->crop.height},
                          meta->pixel_width, meta->pixel_height, w, h);
    if (scaled.width != 0 && scaled.height != 0) return scaled;
  }
  return {0, 0, w, h};
}

}  // namespace

CropRect scaled_row_crop_rect(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              std::uint32_t w, std::uint32_t h) {
  return scaled_meta_crop_rect(file_preview_meta_for_row(service, row), w, h);
}

CropRect scaled_row_crop_rect(ProductQtRuntimeService& service, const std::string& row_id,
                              std::uint32_t width, std::uint32_t height,
                              const ProcessedSourceCropView* entry) {
  // The metadata found through the row comes first. When the row is gone, or has none that way,
  // the entry stored directly under the row id is used.
  const qtui::PreparationRow* row = service.find_row(row_id);
  const RuntimeFilePreviewMeta* meta = row ? file_preview_meta_for_row(service, *row) : nullptr;
  if (meta == nullptr) {
    const auto it = service.file_preview_meta.find(row_id);
    if (it != service.file_preview_meta.end()) meta = &it->second;
  }
  if (meta != nullptr) {
    const CropRect analysed{meta->crop.x, meta->crop.y, meta->crop.width, meta->crop.height};
    if (analysed.width != 0 && analysed.height != 0 && meta->pixel_width != 0 &&
        meta->pixel_height != 0) {
      // At the analysed size the crop is used as it is, without a pass through floating point and
      // its outward rounding.
      if (meta->pixel_width == width && meta->pixel_height == height) {
        return clamp_crop_rect(analysed, width, height);
      }
      const CropRect scaled =
          rescale_crop_rect(analysed, meta->pixel_width, meta->pixel_height, width, height);
      if (scaled.width != 0 && scaled.height != 0) return clamp_crop_rect(scaled, width, height);
    }
  }
  // The crop recorded with the processed picture is asked only when the metadata gave no usable
  // one. It is in the pixels of the entry's own image, so it is scaled from that size and not from
  // the metadata's.
  if (entry != nullptr) {
    const CropRect processed{entry->crop_x, entry->crop_y, entry->crop_width, entry->crop_height};
    if (processed.width != 0 && processed.height != 0) {
      const CropRect scaled =
          rescale_crop_rect(processed, entry->image_width, entry->image_height, width, height);
      if (scaled.width != 0 && scaled.height != 0) return clamp_crop_rect(scaled, width, height);
    }
  }
  // With no crop from either source the empty rectangle makes clamp_crop_rect return the whole
  // picture.
  return clamp_crop_rect({}, width, height);
}

qtui::PreviewImage make_preview_image(std::int32_t width, std::int32_t height,
                                      std::shared_ptr<const std::vector<std::uint32_t>> buffer) {
  qtui::PreviewImage image;
  image.width = width;
  image.height = height;
  // The stride is in bytes, four for each 32-bit pixel with no padding: a width of 300 gives 1200.
  image.stride = width > 0 ? width * 4 : 0;
  image.shared_pixels = std::move(buffer);
  return image;
}

qtui::PreviewImage make_preview_image_from_rgba(std::vector<std::uint8_t> rgba, std::int32_t width,
                                                std::int32_t height,
                                                const qtui::PreviewImage& source_template) {
  // Negative sizes count as zero and the product is taken in 64 bits. A picture without pixels, or
  // a buffer shorter than four bytes a pixel, gives a default image, so the loop below cannot read
  // past the end of the buffer. A longer buffer is accepted and its tail ignored.
  const std::uint64_t count = static_cast<std::uint64_t>(std::max(width, 0)) *
                              static_cast<std::uint64_t>(std::max(height, 0));
  if (count == 0 || rgba.size() < count * 4) return {};
  auto words = std::make_shared<std::vector<std::uint32_t>>(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    (*words)[i] = qtui::premultiplied_argb_word({p[0], p[1], p[2], p[3]});
  }
  rgba = {};
  qtui::PreviewImage image = make_preview_image(width, height, std::move(words));
  image.source_path = source_template.source_path;
  image.page_index = source_template.page_index;
  image.page_count = source_template.page_count;
  return image;
}

qtui::PreviewImage row_preview_image(ProductQtRuntimeService& service,
                                     const qtui::PreparationRow& row) {
  // The hook has the first word. The row's own thumbnail is used when the hook returns no value,
  // not when it returns an image that is invalid.
  if (std::optional<qtui::PreviewImage> image = service.hooks().row_preview_image(service, row)) {
    return *image;
  }
  return row.thumbnail;
}

bool preview_item_matches_row(const qtui::PreviewSheetItem& item, const qtui::PreparationRow& row) {
  // A text names the row when it is the row id itself or the id followed at once by '#'. For a row
  // "a1" both "a1" and "a1#2" match, but "a12" does not: the character after the id must be
  // tested, or ids that begin alike would be mixed up.
  const auto names = [&row](const std::string& text) {
    return text == row.id ||
           (text.size() > row.id.size() && text.compare(0, row.id.size(), row.id) == 0 &&
            text[row.id.size()] == '#');
  };
  if (!item.source_id.empty() && names(item.source_id)) return true;
  if (names(item.id)) return true;
  // Last resort, by file and page. Two rows that show the same page of the same file both match
  // such an item.
  return !row.subtitle.empty() && row.subtitle == item.image_path &&
         row.page_index == item.page_index;
}

void store_single_file_preview_sheet(ProductQtRuntimeService& service, const std::string& row_id,
                                     const qtui::PreviewSheet& sheet) {
  // Only a sheet of exactly one item with a valid picture is recorded. For any other sheet an
  // earlier record of the row stays as it was.
  if (row_id.empty() || sheet.items.size() != 1 || !sheet.items[0].thumbnail_image.is_valid()) {
    return;
  }
  // The record keeps the sheet's layout, not its picture: the detail preview it shows is the
  // image cache's (evicted under its budget), and a copy here would hold it past that.
  qtui::PreviewSheet kept = sheet;
  for (qtui::PreviewSheetItem& item : kept.items.for_change()) {
    item.thumbnail_image.shared_pixels.reset();
    item.thumbnail_image.pixels.clear();
    item.thumbnail_shared_pixels.reset();
  }
  preview_state(service).single_file_preview_sheets[row_id] = std::move(kept);
}

void remember_processed_preview_failure(ProductQtRuntimeService& service, const std::string& key,
                                        const std::string& row_id, const std::string& message) {
  if (key.empty() || row_id.empty()) return;
  auto& failures = service.processed_source_failures;
  // Keeps the map at 64 failures or fewer. When it is full, a new key empties the whole map first,
  // while a key already there just has its entry replaced and the others stay.
  if (failures.size() > 63 && failures.count(key) == 0) failures.clear();
  failures[key] = {false, row_id, message.empty() ? "Processed preview failed." : message};
}

// ---- detail previews ---------------------------------------------------------------------

std::string detail_preview_key(const qtui::PreparationRow& row,
                               const RuntimeFilePreviewMeta& meta) {
  // The key names what the render depends on: the file, the page and the number of spot channels
  // drawn. The file's identity signature is part of it too, so a change in that signature leads to
  // a new render instead of the stored picture. The spot part is left out at zero and not written
  // as "spots 0".
  const std::string path = meta.source_path.empty() ? row.subtitle : meta.source_path;
  // Spot channels drawn in their colours, when the printer prints any.
  const std::string spots =
      row.spot_inks_drawn == 0 ? std::string() : "\nspots " + std::to_string(row.spot_inks_drawn);
  return row.id + "\n" + path + "\n" + std::to_string(meta.page_index) + "\n" +
         file_identity_signature(path) + "\n4096\n64000000\n16384" + spots;
}

qtui::PreviewImage detail_preview_for_row(ProductQtRuntimeService& service,
                                          const qtui::PreparationRow& row,
                                          const RuntimeFilePreviewMeta& meta) {
  RuntimePreviewState& state = preview_state(service);
  const std::string key = detail_preview_key(row, meta);
  const auto cached = state.detail_preview_cache.find(key);
  if (cached != state.detail_preview_cache.end() && cached->second.is_valid())
    return cached->second;
  // One render at a time for a row. While it runs, a further ask starts nothing and gets an empty
  // image, even if the key has changed since. The finished picture is stored under the key it was
  // started with, so it cannot appear under the newer one.
  if (!state.detail_previews.has_task_for_row(row.id)) {
    ProductGuiDetailPreviewTaskRequest request;
    request.key = key;
    request.row_id = row.id;
    request.path = meta.source_path.empty() ? row.subtitle : meta.source_path;
    request.page = static_cast<std::uint32_t>(std::max(0, meta.page_index));
    // A task function set in the state replaces the built-in render. The built-in one captures the
    // spot count by value, so it needs neither the row nor the service once it has been started.
    DetailPreviewTaskFunction task =
        state.detail_preview_task
            ? state.detail_preview_task
            : DetailPreviewTaskFunction([spots = row.spot_inks_drawn](const std::string& path,
                                                                       std::uint32_t page) {
                return render_detail_preview(path, page, spots);
              });
    state.detail_previews.start(std::move(request), std::move(task));
  }
  // An empty image means "not yet": the caller shows something else, and
  // apply_detail_preview_results has the preview rebuilt when the render is in.
  return {};
}

ProductGuiDetailPreviewTaskResult render_detail_preview(const std::string& path,
                                                        std::uint32_t page,
                                                        std::size_t printed_spots) {
  // Held until the function returns, so it covers the whole render. The function works from its
  // arguments alone and does not touch the service, whose rows may change while it runs.
  const ScopedWorkerThreadPriority lowered;
  const RuntimeFileThumbnail out =
      render_raster_preview(path, static_cast<std::int32_t>(page), kDetailShortSide,
                            kDetailMaxPixels, kDetailLongSide, "detail preview", {}, nullptr,
                            PdfPreviewSize::shown, printed_spots);
  return {out.image, out.ok};
}

void apply_detail_preview_results(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  std::vector<FinishedDetailPreview> finished;
  try {
    finished = state.detail_previews.take_finished();
  } catch (const std::exception& ex) {
    // A render that ended by an exception is a failed render; the others stay for the next poll.
    service.runtime_state.append_log_line(std::string("[WARN] Detail preview failed: ") +
                                          ex.what());
    return;
  }
  bool stored = false;
  for (FinishedDetailPreview& done : finished) {
    // A failed render, an invalid image or a row removed in the meantime is dropped, and the cache
    // stays as it was for that key.
    if (!done.result.ok || !done.result.image.is_valid() ||
        service.find_row(done.row_id) == nullptr) {
      continue;
    }
    state.detail_preview_cache[done.key] = std::move(done.result.image);
    stored = true;
  }
  // One rebuild serves the whole batch, after all its images are stored. The rebuild looks them up
  // in the cache by key, so they must be there first.
  if (stored) service.hooks().rebuild_preview(service);
  apply_preview_raster_results(service);
}

// ---- thumbnails in sheets ----------------------------------------------------------------

namespace {

// The part of an item's id or source id that names its row: up to the first '#' (row ids have
// none; an item of a row with copies is "<row id>#<n>").
std::string_view named_row(const std::string& text) {
  // Without a '#', find returns npos and the view is the whole text. The result points into `text`
  // and must not outlive it.
  return std::string_view(text).substr(0, text.find('#'));
}

// Puts one row's thumbnail into an item (`meta`: the row's metadata, if any).
void put_thumbnail(qtui::PreviewSheetItem& item, const qtui::PreviewImage& image, const RuntimeFilePreviewMeta* meta) {
  const std::uint32_t tw = static_cast<std::uint32_t>(image.width);
  const std::uint32_t th = static_cast<std::uint32_t>(image.height);
  // The item's old crop and the picture size it belongs to are read before anything is
  // overwritten, because the new crop is worked out from them. A negative position or an empty
  // size counts as no old crop.
  std::optional<CropRect> old_crop;
  if (item.thumbnail_crop_x_px >= 0 && item.thumbnail_crop_y_px >= 0 && item.thumbnail_crop_w_px > 0 &&
      item.thumbnail_crop_h_px > 0) {
    old_crop = CropRect{static_cast<std::uint32_t>(item.thumbnail_crop_x_px),
                        static_cast<std::uint32_t>(item.thumbnail_crop_y_px),
                        static_cast<std::uint32_t>(item.thumbnail_crop_w_px),
                        static_cast<std::uint32_t>(item.thumbnail_crop_h_px)};
  }
  const std::int32_t old_w = item.thumbnail_width_px;
  const std::int32_t old_h = item.thumbnail_height_px;
  item.thumbnail_image = image;
  item.thumbnail_shared_pixels = image.shared_pixels;
  item.thumbnail_width_px = image.width;
  item.thumbnail_height_px = image.height;
  CropRect crop;
  // The old crop is scaled from the old picture's size where that is known, otherwise it is read
  // as a crop in the metadata's pixels. So {50, 0, 100, 200} in an old 200 x 200 picture becomes
  // {100, 0, 200, 400} in a new one of 400 x 400. If neither gives a usable crop, the metadata's
  // own crop is taken.
  if (old_crop && old_w > 0 && old_h > 0) {
    crop = rescale_crop_rect(*old_crop, static_cast<std::uint32_t>(old_w), static_cast<std::uint32_t>(old_h), tw, th);
  } else if (old_crop && meta != nullptr && meta->loaded) {
    crop = rescale_crop_rect(*old_crop, meta->pixel_width, meta->pixel_height, tw, th);
  }
  if (!old_crop || crop.width == 0 || crop.height == 0) crop = scaled_meta_crop_rect(meta, tw, th);
  crop = clamp_crop_rect(crop, tw, th);
  item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
  item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
  item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
  item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
}

// The keys of ItemPlaces: a row's name, and a file with its page.
std::uint64_t row_place_key(std::string_view row_name) { return fnv1a64(row_name); }
std::uint64_t source_place_key(std::string_view path, std::int32_t page) {
  // The page is widened with its sign, so a negative page gives the same key when the index is
  // filled and when it is asked. Two names may still share a key: the places found are only
  // candidates, and apply_preview_thumbnails compares the names themselves.
  return (fnv1a64(path) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(page))) * kPrime;
}

// The places of the items of the sheets on show, made again when the list changed since.
RuntimePreviewState::ItemPlaces& item_places(ProductQtRuntimeService& service) {
  RuntimePreviewState::ItemPlaces& places = preview_state(service).preview_item_places;
  // The index is good as long as the list's generation is the one it was made for. Whoever edits
  // the list without changing ids, paths or pages may carry the generation over, as
  // apply_preview_thumbnails does, and so save this walk.
  if (places.generation == service.preview_sheets.generation()) return places;
  places = {};
  places.generation = service.preview_sheets.generation();
  std::size_t count = 0;
  for (const qtui::PreviewSheet& sheet : service.preview_sheets) count += sheet.items.size();
  places.by_row.reserve(count);
  places.by_source.reserve(count);
  for (std::size_t s = 0; s < service.preview_sheets.size(); ++s) {
    const qtui::PreviewSheetItems& items = service.preview_sheets[s].items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const qtui::PreviewSheetItem& item = items[i];
      const std::string_view by_id = named_row(item.id);
      places.by_row.emplace(row_place_key(by_id), std::make_pair(s, i));
      // The source id gets an entry of its own only when it names another row than the id does.
      // For an item "a1#2" with source "a1" both names are "a1", and one entry is enough.
      if (!item.source_id.empty() && named_row(item.source_id) != by_id) {
        places.by_row.emplace(row_place_key(named_row(item.source_id)), std::make_pair(s, i));
      }
      if (!item.image_path.empty())
        places.by_source.emplace(source_place_key(item.image_path, item.page_index), std::make_pair(s, i));
    }
  }
  return places;
}

}  // namespace

std::size_t apply_preview_thumbnails(ProductQtRuntimeService& service,
                                     const std::vector<const qtui::PreparationRow*>& rows, bool refresh_summary) {
  if (service.preview_sheets.empty()) return 0;
  // Each row's picture, and the rows by the names an item finds them by (its id, its source and
  // page): one look at the items they name serves them all, as it serves one.
  struct Entry {
    const qtui::PreparationRow* row;
    qtui::PreviewImage image;
    const RuntimeFilePreviewMeta* meta;
    std::size_t updated = 0;
  };
  std::vector<Entry> entries;
  // Both maps hold views into the rows' own strings, so the rows must stay alive and unchanged
  // until the call ends.
  std::unordered_map<std::string_view, std::size_t> by_id;
  std::map<std::pair<std::string_view, std::int32_t>, std::size_t> by_source;
  for (const qtui::PreparationRow* row : rows) {
    // A null row, a row without a valid thumbnail and a row without a picture for the sheet are
    // passed over: an item keeps the picture it has and is not blanked.
    if (row == nullptr || !row->thumbnail.is_valid()) continue;
    qtui::PreviewImage image = sheet_picture_for_row(service, *row);
    if (!image.is_valid()) continue;
    const std::size_t at = entries.size();
    entries.push_back({row, std::move(image), file_preview_meta_for_row(service, *row)});
    by_id[row->id] = at;  // a row given twice: the later one's picture, as when applied in turn
    if (!row->subtitle.empty()) by_source[{row->subtitle, row->page_index}] = at;
  }
  if (entries.empty()) return 0;
  const auto find = [&](const auto& index, const auto& key) -> std::optional<std::size_t> {
    const auto it = index.find(key);
    return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  };
  // The items whose picture changes, found first: the shared sheets are taken for a change only.
  // The items named by the rows are found through the list's places (made once for a list), not
  // by a walk of every item at every put.
  struct Change {
    std::size_t sheet;
    std::size_t item;
    std::size_t entry;
  };
  RuntimePreviewState::ItemPlaces& places = item_places(service);
  RuntimePreviewState::ItemPlaces::Places named;
  const auto add = [&named](const auto& index, std::uint64_t key) {
    const auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it) named.push_back(it->second);
  };
  for (const Entry& entry : entries) {
    add(places.by_row, row_place_key(entry.row->id));
    if (!entry.row->subtitle.empty())
      add(places.by_source, source_place_key(entry.row->subtitle, entry.row->page_index));
  }
  // An item reached both by its name and by its file is in the list twice, and here it is reduced
  // to one. The order by sheet, then item, is needed further down, where the changes of one sheet
  // must stand next to each other.
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::vector<Change> changes;
  for (const auto& [s, i] : named) {
    const qtui::PreviewSheetItem& item = service.preview_sheets[s].items[i];
    // The row an item names by its source, its id or its file; of several, the later in `rows`.
    std::optional<std::size_t> match;
    // All three names are tried, since they may lead to different rows. If the source id finds
    // entry 0 and the file with its page finds entry 2, entry 2 wins. A place that came only from
    // a shared key finds no match and is dropped.
    for (const std::optional<std::size_t> candidate :
         {item.source_id.empty() ? std::nullopt : find(by_id, named_row(item.source_id)),
          find(by_id, named_row(item.id)),
          find(by_source, std::make_pair(std::string_view(item.image_path), item.page_index))}) {
      if (candidate && (!match || *candidate > *match)) match = candidate;
    }
    if (!match) continue;
    const qtui::PreviewImage& image = entries[*match].image;
    // The same size and the same pixel buffer mean that the item already shows this picture.
    // Buffers are compared by pointer, not by content, and an image without a shared buffer is
    // always put in again.
    if (item.thumbnail_image.is_valid() && item.thumbnail_image.width == image.width &&
        item.thumbnail_image.height == image.height && image.shared_pixels &&
        item.thumbnail_image.shared_pixels == image.shared_pixels) {
      continue;
    }
    changes.push_back({s, i, *match});
  }
  if (changes.empty()) return 0;
  std::vector<qtui::PreviewSheet>& sheets = service.preview_sheets.edit();
  // `places` refers to the index kept in the state. Storing the generation the list has after
  // edit() lets the next call use the index as it is; without this line every put would cause a
  // new walk of all items.
  places.generation = service.preview_sheets.generation();  // a picture changes no name
  std::size_t total = 0;
  // The inner loop moves `c` past all changes of one sheet, which is why the outer one has no step
  // of its own. Each sheet's signature is then updated once, after all its items are done.
  for (std::size_t c = 0; c < changes.size();) {
    qtui::PreviewSheet& sheet = sheets[changes[c].sheet];
    std::vector<std::size_t> changed_here(entries.size(), 0);
    for (; c < changes.size() && &sheets[changes[c].sheet] == &sheet; ++c) {
      const Entry& entry = entries[changes[c].entry];
      put_thumbnail(sheet.items[changes[c].item], entry.image, entry.meta);
      ++changed_here[changes[c].entry];
    }
    std::uint64_t s = sheet.content_signature;
    // A row is mixed in once for a sheet, however many of its items changed: three copies of one
    // row add 3 to the total but one round to the signature. The rounds follow the order of the
    // entries, so the same pictures applied in another order give another signature.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (changed_here[i] == 0) continue;
      entries[i].updated += changed_here[i];
      total += changed_here[i];
      const qtui::PreparationRow& row = *entries[i].row;
      const std::uint64_t words = row.thumbnail.shared_pixels ? row.thumbnail.shared_pixels->size() : 0;
      s = (s ^ fnv1a64(row.id)) * kPrime;
      s = (s ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(entries[i].image.width))) * kPrime;
      s = (s ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(entries[i].image.height))) * kPrime;
      s = (s ^ words) * kPrime;
    }
    sheet.content_signature = s;
  }
  if (total == 0) return 0;
  // The summary holds a copy of the first sheet's signature, which may just have changed. A caller
  // that publishes the summary itself afterwards, as rebuild_preview does, passes false.
  if (refresh_summary) publish_preview_summary(service);
  std::vector<std::string> lines;
  for (const Entry& entry : entries) {
    if (entry.updated == 0) continue;
    lines.push_back("event=preview_thumbnail_applied row=" + entry.row->id +
                    " updated_items=" + std::to_string(entry.updated) +
                    " sheets=" + std::to_string(service.preview_sheets.size()));
  }
  service.hooks().write_runtime_perf_telemetry_lines(service, lines);
  return total;
}

bool apply_preview_thumbnail(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                             bool refresh_summary) {
  // True when at least one item took a new picture; false also when the items found already show
  // it.
  return apply_preview_thumbnails(service, {&row}, refresh_summary) != 0;
}

void stop_waiting_for_picture(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const auto waits = [&row](const qtui::PreviewSheetItem& item) {
    return item.picture_reading && preview_item_matches_row(item, row);
  };
  // Looked for first through the unchanged list: edit() is called only when some item really
  // waits, so a call with nothing to do leaves the list's generation alone.
  const bool any = std::any_of(service.preview_sheets.begin(), service.preview_sheets.end(),
                               [&](const qtui::PreviewSheet& sheet) {
                                 return std::any_of(sheet.items.begin(), sheet.items.end(), waits);
                               });
  if (!any) return;
  for (qtui::PreviewSheet& sheet : service.preview_sheets.edit()) {
    bool changed = false;
    // Read through the sheet's shared items; only those that change are made its own.
    for (std::size_t i = 0; i < sheet.items.size(); ++i) {
      const qtui::PreviewSheetItem& item = std::as_const(sheet.items)[i];
      if (!item.picture_reading || !preview_item_matches_row(item, row)) continue;
      sheet.items[i].picture_reading = false;
      changed = true;
    }
    // Mixed once for each changed sheet, so that the end of the waiting shows in the signature
    // even though no picture came with it.
    if (changed) sheet.content_signature = (sheet.content_signature ^ 2u) * kPrime;
  }
}

// ---- the preview of the selection --------------------------------------------------------

void publish_preview_summary(ProductQtRuntimeService& service) {
  ProductGuiRuntimeState& state = service.runtime_state;
  state.preview_title_text = service.preview_title;
  state.has_preview_sheets = !service.preview_sheets.empty();
  if (state.has_preview_sheets) {
    const qtui::PreviewSheet& first = service.preview_sheets.front();
    state.first_preview_sheet_id = first.id;
    // A sheet without an anchor key is known by its first item's id, and by an empty text when it
    // has no items either.
    state.first_preview_sheet_anchor_key =
        !first.source_anchor_key.empty()
            ? first.source_anchor_key
            : (first.items.empty() ? std::string() : first.items.front().id);
    state.first_preview_sheet_signature = first.content_signature;
  } else {
    state.first_preview_sheet_id.clear();
    state.first_preview_sheet_anchor_key.clear();
    state.first_preview_sheet_signature = 0;
  }
}

void build_single_file_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const auto [w, h] = print_size_in_for_row(service, row);
  // Written as "not greater" so that a NaN size is refused as well as zero and negative ones. No
  // sheet is made then, and rebuild_preview, which cleared the list before, puts "preview
  // unavailable" in the title.
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  const RuntimeFilePreviewMeta* meta_ptr = file_preview_meta_for_row(service, row);
  const bool loaded = meta_ptr != nullptr && meta_ptr->loaded;
  if (loaded && !meta_ptr->has_extra_channels) {
    service.focused_preview_row_id = row.id;
  } else {
    service.focused_preview_row_id.reset();
  }
  qtui::PreviewSheet sheet;
  sheet.id = single_picture_sheet_id(row.id);
  sheet.title = single_picture_sheet_title(row.title, w, h, parse_display_units(service.rip_settings.display_units));
  sheet.width_in = w;
  sheet.height_in = h;
  sheet.draw_item_frames = false;
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  sheet.content_signature = (effects_signature(service, row, true) ^ fnv1a64(row.id)) * kPrime;

  qtui::PreviewSheetItem item;
  item.id = row.id;
  item.title = row.title;
  item.image_path = row.subtitle;
  item.page_index = row.page_index;
  item.page_count = row.page_count == 0 ? 1 : row.page_count;
  item.width_in = item.content_width_in = w;
  item.height_in = item.content_height_in = h;
  CropRect crop;
  std::uint32_t tw = 0;
  std::uint32_t th = 0;
  if (loaded) {
    // A copy, because the calls below get the service to change as they need. The values used
    // further down then stay the same whatever happens to the stored metadata.
    const RuntimeFilePreviewMeta meta = *meta_ptr;
    if (!meta.source_path.empty()) item.image_path = meta.source_path;
    item.page_index = meta.page_index;
    item.page_count = meta.page_count == 0 ? 1 : meta.page_count;
    const qtui::PreviewImage detail = processed_detail_preview_for_row(service, row, meta);
    const qtui::PreviewImage own = row_preview_image(service, row);
    // The detail picture comes first, then the row's own. If neither is valid, `tw` and `th` stay
    // 0 and the whole crop step below is skipped, which leaves a sheet with its size but no
    // picture.
    if (detail.is_valid()) {
      item.thumbnail_image = detail;
      item.thumbnail_shared_pixels = detail.shared_pixels;
      // While the processed picture is being made, the unprocessed detail of the same size
      // stands in for it: the signature tells the two apart, so the window redraws when the
      // processed picture arrives (nothing else about the sheet changes then).
      if (service.hooks().processed_preview_cached_for_row(service, row.id)) {
        sheet.content_signature = (sheet.content_signature ^ 1u) * kPrime;
      }
    } else if (row.thumbnail.is_valid() && own.is_valid()) {
      item.thumbnail_image = own;
      item.thumbnail_shared_pixels = own.shared_pixels;
    }
    if (item.thumbnail_image.is_valid()) {
      tw = static_cast<std::uint32_t>(item.thumbnail_image.width);
      th = static_cast<std::uint32_t>(item.thumbnail_image.height);
      item.thumbnail_width_px = item.thumbnail_image.width;
      item.thumbnail_height_px = item.thumbnail_image.height;
    }
    if (meta.crop.width != 0 && meta.crop.height != 0) {
      const CropRect in_use{meta.crop.x, meta.crop.y, meta.crop.width, meta.crop.height};
      // The metadata's crop is in the file's pixels and the picture is usually of another size. A
      // crop {100, 0, 800, 600} of a file of 1000 x 600 becomes {50, 0, 400, 300} on a picture of
      // 500 x 300.
      crop = tw > 0 && meta.pixel_width > 0
                 ? rescale_crop_rect(in_use, meta.pixel_width, meta.pixel_height, tw, th)
                 : in_use;
    }
  } else if (row.thumbnail.is_valid()) {
    item.thumbnail_image = row_preview_image(service, row);
    item.thumbnail_shared_pixels = row.thumbnail.shared_pixels;
    item.thumbnail_width_px = row.thumbnail_width_px;
    item.thumbnail_height_px = row.thumbnail_height_px;
    tw = static_cast<std::uint32_t>(std::max(0, row.thumbnail_width_px));
    th = static_cast<std::uint32_t>(std::max(0, row.thumbnail_height_px));
    // Without loaded metadata there is no crop to go by, so the whole thumbnail is shown.
    crop = {0, 0, tw, th};
  }
  if (tw > 0 && th > 0) {
    // Reached with an empty crop when the metadata has none or when it scaled to nothing. After
    // this and the clamp, the crop lies inside the picture.
    if (crop.width < 1 || crop.height < 1) crop = scaled_row_crop_rect(service, row, tw, th);
    crop = clamp_crop_rect(crop, tw, th);
    item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
    item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
    item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
    item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
    if (crop.width > 0 && crop.height > 0) {
      sheet.source_anchor_key = row.id;
      sheet.source_anchor_mapping = true;
      // The crop as shares of the picture, which do not depend on its pixel size: x 50 and width
      // 400 of 500 give 0.1 and 0.8.
      sheet.source_crop_x_norm = static_cast<double>(crop.x) / tw;
      sheet.source_crop_y_norm = static_cast<double>(crop.y) / th;
      sheet.source_crop_w_norm = static_cast<double>(crop.width) / tw;
      sheet.source_crop_h_norm = static_cast<double>(crop.height) / th;
    }
  }
  // No picture yet while the row's source is read: the window waits for that read.
  item.picture_reading = !item.thumbnail_image.is_valid() && row.picture_reading;
  sheet.items.push_back(std::move(item));
  // Must come before the next line, which moves the sheet away.
  store_single_file_preview_sheet(service, row.id, sheet);  // final: no processed effects
  service.preview_sheets = {std::move(sheet)};
}

void build_file_copy_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const NestLayoutJob job = make_nesting_preview_request(service, row, 1, 8);
  const RuntimePreviewState& state = preview_state(service);
  NestLayoutOutcome outcome;
  // The layout runs here and now, not as a task. An exception from it is turned into an outcome
  // with an error text, so a failed layout ends in a message and does not break off the rebuild.
  try {
    outcome = state.nest_layout ? state.nest_layout(job) : run_nest_layout(job);
  } catch (const std::exception& ex) {
    outcome = {};
    outcome.error = ex.what();
  }
  if (outcome.ok && !outcome.preview_sheets.empty()) {
    for (qtui::PreviewSheet& sheet : outcome.preview_sheets) {
      // A sheet that came without an anchor is tied to its first item. One that brought its own
      // key keeps it, and a sheet without items stays without one.
      if (sheet.source_anchor_key.empty() && !sheet.items.empty()) {
        sheet.source_anchor_key = sheet.items.front().id;
        sheet.source_anchor_mapping = true;
      }
    }
    service.preview_sheets = std::move(outcome.preview_sheets);
    // The layout's sheets get the row's picture here. The summary is left for later with false,
    // because rebuild_preview publishes it once the title is settled.
    apply_preview_thumbnails(service, {&row}, false);
    request_preview_rasters(service);
    return;
  }
  // The sheets are still empty at this point, and the title now differs from the row's.
  // rebuild_preview sees that and keeps this text instead of writing its general "preview
  // unavailable".
  service.preview_title =
      outcome.error.empty() ? "Could not build file copy preview." : outcome.error;
}

namespace {

// The row, or a file of the nest, still waits for its metadata (the first found ends the walk).
bool nest_metadata_pending(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  // The row's own metadata is asked first, and for a row that is not a nest this is the whole
  // answer.
  if (preview_metadata_pending(service, row.id)) return true;
  if (row.kind != "nest") return false;
  // Counted by the queue, without a look-up per member, where it knows the members' nests.
  const FilePreviewQueue& queue = preview_state(service).file_previews;
  if (const std::optional<std::size_t> counted = queue.nest_metadata_count(row.id)) {
    // A count of zero settles the question without a walk. A count above zero is not taken as
    // proof: a member that still exists and still belongs to this nest has to be found, first
    // among the running tasks and then in the list.
    if (*counted == 0) return false;
    // A member being read now is found among the few tasks handed to the workers.
    for (const auto& [id, task] : queue.running) {
      if (task.thumbnail || task.nest_id != row.id) continue;
      const qtui::PreparationRow* member = service.find_row(id);
      if (member != nullptr && member->kind == "nest_file" && member->parent_id == row.id) return true;
    }
  }
  // Reached when the queue has no count for the nest, or has one but no running task belongs to a
  // present member. Each member is then asked in turn, which is the slow way for a large nest.
  for (const qtui::PreparationRow& child : service.preparation_rows) {
    if (child.kind == "nest_file" && child.parent_id == row.id && preview_metadata_pending(service, child.id)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void rebuild_preview(ProductQtRuntimeService& service) {
  const std::int64_t start = preview_now_ns(service);
  // The title and the focused row are cleared before any branch, so nothing of the former
  // selection is left if the new one sets neither.
  service.preview_title.clear();
  service.focused_preview_row_id.reset();
  const qtui::PreparationRow* selected = selected_nest_row(service);
  if (selected == nullptr) {
    service.preview_sheets.clear();
    cancel_nesting_preview(service);
    service.preview_row_id.clear();
    publish_preview_summary(service);
    const std::int64_t ms = elapsed_ms(service, start);
    if (ms >= 25)
      telemetry(service, "event=rebuild_preview ms=" + std::to_string(ms) + " result=no_selection");
    return;
  }
  // A copy of the row, since the steps below may change the service's list and the pointer would
  // not survive that.
  const qtui::PreparationRow row = *selected;
  std::string result;
  if (row_uses_nesting_preview(service, row)) {
    service.preview_title = row.title;
    // Sheets of another row are taken away at once. Those of the same row stay on show until the
    // new layout replaces them, so a rebuild does not blank the panel.
    if (service.preview_row_id != row.id) service.preview_sheets.clear();
    ensure_preview_thumbnails_requested(service, row);
    // A layout needs the metadata of the files. While any of it is still to come the layout is put
    // off, and continue_nesting_preview_after_file_previews takes it up again when the files have
    // been read.
    if (nest_metadata_pending(service, row)) {
      defer_nesting_preview(service, row);
      result = "async_deferred";
    } else {
      schedule_nesting_preview(service, row, 1, 8);
      result = "async_scheduled";
    }
    publish_preview_summary(service);
  } else {
    service.preview_title = row.title;
    // A nesting preview still pending belongs to an earlier request. It is cancelled before this
    // row's sheets are made, so it does not compete with them for the panel.
    cancel_nesting_preview(service);
    service.preview_row_id = row.id;
    service.preview_sheets.clear();
    if (std::string refusal = unreadable_source_refusal(service, row); !refusal.empty()) {
      service.preview_title = std::move(refusal);  // no size, no picture: the reason instead
    } else if (row.kind == "file" && row.quantity >= 2 &&
               row.id != service.runtime_state.single_copy_edit_row_id) {
      build_file_copy_preview(service, row);
    } else if (row.kind == "file" || row.kind == "nest_file") {
      build_single_file_preview(service, row);
    }
    if (!service.preview_sheets.empty()) {
      if (!service.preview_sheets.front().title.empty()) {
        service.preview_title = service.preview_sheets.front().title;
      } else {
        service.preview_title = row.title;
      }
    } else if (service.preview_title == row.title) {
      service.preview_title = row.title + " preview unavailable";
    }
    publish_preview_summary(service);
    result = "sync";
  }
  const std::int64_t ms = elapsed_ms(service, start);
  // A nest is logged every time, any other row only when the rebuild took 25 ms or longer.
  if (ms >= 25 || row.kind == "nest") {
    telemetry(service, "event=rebuild_preview ms=" + std::to_string(ms) + " result=" + result +
                           " row_kind=" + row.kind + " selected=" + row.id +
                           " sheets=" + std::to_string(service.preview_sheets.size()));
  }
}

// ---- the file-preview poll's nesting steps -----------------------------------------------

void continue_nesting_preview_after_file_previews(ProductQtRuntimeService& service,
                                                  bool any_collected,
                                                  const std::set<std::string>& changed_rows) {
  RuntimePreviewState& state = preview_state(service);
  const bool metadata_changed = !changed_rows.empty();
  // Goes on when metadata changed, or when something was collected while a nest's layout is
  // waiting. Thumbnails alone, with no nest deferred, end here and cause no new layout.
  if (!metadata_changed && !(any_collected && !state.deferred_nesting_preview_row.empty())) return;
  const qtui::PreparationRow* focused = selected_nest_row(service);
  // The selection has moved to something that is not shown as a nest, or to nothing. The deferred
  // row is forgotten and the preview is built anew for what is selected now.
  if (focused == nullptr || !row_uses_nesting_preview(service, *focused)) {
    state.deferred_nesting_preview_row.clear();
    service.hooks().rebuild_preview(service);
    return;
  }
  // Copied for the same reason as in rebuild_preview: the calls below change the service, and the
  // row is needed to the end.
  const qtui::PreparationRow nest = *focused;
  // Files read for other rows (a hot-folder drop, an import) leave the nest's preview as it is:
  // laid out again, it would show the nest's "Reading files" box while nothing of it is read.
  if (state.deferred_nesting_preview_row != nest.id && service.preview_row_id == nest.id &&
      changed_rows.count(nest.id) == 0) {
    // Looked at from the changed rows: a nest may have thousands of members.
    const bool own = std::any_of(changed_rows.begin(), changed_rows.end(), [&](const std::string& id) {
      const qtui::PreparationRow* changed = service.find_row(id);
      return changed != nullptr && changed->kind == "nest_file" && changed->parent_id == nest.id;
    });
    // None of the changed rows is the nest or a member of it, so the preview on show is still
    // right and no layout is asked for. A removed row is not found and does not count as a member.
    if (!own) return;
  }
  if (service.preview_row_id != nest.id) service.preview_sheets.clear();
  if (nest_metadata_pending(service, nest)) {
    // Already waiting for these files: deferred again it would change nothing (a large nest's
    // files come in over many polls, and each would walk the list again).
    const bool waiting = state.deferred_nesting_preview_row == nest.id && service.nesting_preview_pending &&
                         service.preview_row_id == nest.id && !state.nesting_preview.running();
    // A wait that is already set up is left alone only if all its parts agree: the deferred row,
    // the pending flag, the row on show, and no layout running. If one of them differs, the
    // deferral is made again.
    if (!waiting) defer_nesting_preview(service, nest);
  } else {
    // Everything needed has been read, so the wait is ended before the layout is scheduled. Left
    // set, the deferred row would let the next collected thumbnail pass the first test above and
    // schedule the same layout again.
    state.deferred_nesting_preview_row.clear();
    ensure_preview_thumbnails_requested(service, nest);
    schedule_nesting_preview(service, nest, 1, 8);
  }
  // The sheets may have been cleared above, so the summary is published on this path whether the
  // layout was deferred or scheduled.
  publish_preview_summary(service);
}

}  // namespace ryn::gui::runtime
