#pragma once

// A nest going into the layout code (NestLayoutRequest with its NestSources) and its outcome
// coming back to the runtime service (ProductGuiNestingPreviewCompletion). The request is built
// on the GUI thread and moved into a nesting task; the completion is built there and moved back.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/nest_progress.h"
#include "nesting/preview_sheet.h"
#include "nesting/sheet_layout.h"
#include "settings/job_settings.h"
#include "settings/sheet_annotation.h"

namespace ryn {

// One source of a nest as the runtime service prepared it.
struct NestSource {
  std::string source_id;   // preparation row id; key of the source inside the nest
  std::string title;       // display name
  std::string image_path;  // the processed source image when one is prepared, else the file
  float width_in = 0.0f;   // print size of one copy
  float height_in = 0.0f;
  std::int32_t quantity = 1;
  std::int32_t page_index = 0;
  std::int32_t page_count = 0;        // 0 reads as 1
  std::uint32_t source_width_px = 0;  // pixel size of the image `crop` refers to
  std::uint32_t source_height_px = 0;
  PixelCrop crop;  // empty: the whole image
  qtui::PreviewImage thumbnail;
  std::vector<std::uint8_t> rgba_pixels;  // vector nests only: straight RGBA rows, no padding
  std::uint32_t rgba_width = 0;
  std::uint32_t rgba_height = 0;
  PixelCrop rgba_crop;  // the content crop scaled to the RGBA size
  std::uint64_t rgba_signature = 0;
};

// The most sheets a nest is laid out on, whatever number of preview sheets its request asks for
// (a RIP asks for 40, the preview for 8): the preview and the RIP of a nest lay it out alike, so
// that one layout serves both and the layout shown is the layout ripped.
inline constexpr std::int32_t kNestMaxSheets = 40;

struct NestLayoutRequest {
  std::string nest_id;  // part of every preview sheet id
  std::string title;    // first part of every sheet title
  JobSettings job_settings;
  std::int32_t display_units = 0;  // DisplayUnits code of the sizes in sheet titles
  std::vector<NestSource> sources;
  std::uint64_t max_preview_sheets = 1;  // below 1 counts as 1; a RIP asks for 40 (kNestMaxSheets)
  bool grouped = false;                  // vector nests only
  SheetAnnotationSettings sheet_annotations;
  std::function<bool()> cancel;  // vector nests only; called from nesting threads
  // Contour (mixed vector) nests only, called from nesting threads. `progress` hears where the
  // nest stands; `stop` true ends its search at once with the best layout found so far: the
  // rectangle layout of the copies until the search has a better one. A stopped nest's layout
  // depends on when it was stopped and is not cached.
  std::function<void(const NestProgress&)> progress;
  std::function<bool()> stop;
  // Threads the vector nest solvers may use (the runtime passes the machine's hardware threads);
  // below 1 counts as 1.
  std::uint32_t solver_threads = 1;
};

// Diagnostics of a vector nest; box nests leave it absent and zero.
struct NestingReport {
  static constexpr std::size_t kCounterCount = 60;

  bool present = false;
  bool cancelled = false;
  std::string mode;  // "grouped" or "mixed"
  bool layout_cache_hit = false;
  bool placement_cache_hit = false;
  std::array<std::uint64_t, kCounterCount> counters{};
  std::string backend_name;
  std::string backend_summary;
};

namespace gui::runtime {

struct ProductGuiNestingPreviewCompletion {
  bool ok = false;    // preview sheets were built
  std::string error;  // first error text
  NestLayoutResult layout;
  std::vector<qtui::PreviewSheet> preview_sheets;  // preview_sheets[i] shows layout.sheets[i]
  NestingReport report;
  std::vector<std::string> notes;
};

}  // namespace gui::runtime
}  // namespace ryn
