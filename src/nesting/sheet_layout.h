#pragma once

// Plain records of a finished sheet layout: one length of the film roll with its placed copies,
// the copies that found no place, and the raw layout. Nesting produces them; the sheet RIP and the
// runtime service consume them. Lengths are inches, x across the roll, y along it (growing down).

#include <cstdint>
#include <string>
#include <vector>

namespace ryn {

// A rectangle in source pixels; a width or height of 0 stands for the whole image.
struct PixelCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PixelCrop&) const = default;
};

struct SheetPoint {
  float x = 0.0f;
  float y = 0.0f;
};
using SheetRing = std::vector<SheetPoint>;

// One placed copy.
struct SheetItem {
  std::string id;         // copy id: the source id, or the source id with a copy suffix
  std::string source_id;  // NestSource::source_id the copy comes from
  std::string image_path;
  float x_in = 0.0f;  // top-left corner of the placed footprint
  float y_in = 0.0f;
  float width_in = 0.0f;  // placed footprint, after rotation
  float height_in = 0.0f;
  float content_width_in = 0.0f;  // print size before rotation
  float content_height_in = 0.0f;
  bool rotated = false;           // quarter turn (box nests)
  double rotation_degrees = 0.0;  // vector nests only; box nests leave 0
  std::int32_t page_index = 0;
  std::int32_t page_count = 0;  // 0 reads as 1
  PixelCrop crop;
  std::vector<SheetRing> preview_rings;    // outline drawn for the copy (vector nests)
  std::vector<SheetRing> collision_rings;  // rings the placement was tested with (vector nests)
  std::string display_name;                // first choice of the file-name label text
};

// One sheet of a layout.
struct Sheet {
  std::vector<SheetItem> items;  // placement order
  float length_in = 0.0f;        // used length
  std::string title;
  std::int32_t index = 0;  // 0-based position in the layout
  std::int32_t count = 0;  // sheets of the layout
};

// One copy a layout left unplaced, with the engine's reason text.
struct UnplacedItem {
  std::string id;
  std::string source_id;
  std::string image_path;
  float width_in = 0.0f;  // print size
  float height_in = 0.0f;
  std::string reason;
  std::int32_t page_index = 0;
  std::int32_t page_count = 0;
  PixelCrop crop;
  std::string display_name;
};

struct NestLayoutResult {
  std::vector<Sheet> sheets;
  std::vector<UnplacedItem> unplaced;
  std::int32_t score = 0;  // box nesting's score of the kept layout; other producers leave 0
};

}  // namespace ryn
