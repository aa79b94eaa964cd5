#pragma once

// One line of the preparation list: an imported file, a nest, or a file inside a nest. The
// runtime keeps the list on the GUI thread and copies the rows into every snapshot; the
// workspace session file stores part of each row (the others are derived and never saved).

#include <cstdint>
#include <string>
#include <vector>

#include "input/base/icc_profile_name.h"
#include "nesting/preview_sheet.h"

namespace ryn::qtui {

struct PreparationRow {
  std::string id;         // "file:N", "nest:N" or "nestfile:N:M"
  std::string parent_id;  // a nest file's nest row id, else empty
  std::string kind;       // "file", "nest" or "nest_file"
  std::string title;
  std::string subtitle;
  std::string thumbnail_path;  // the source that previews, thumbnails and the RIP read
  std::int32_t page_index = 0;
  std::int32_t page_count = 1;
  std::int32_t thumbnail_width_px = 0;   // not stored
  std::int32_t thumbnail_height_px = 0;  // not stored
  PreviewImage thumbnail;                // not stored; shares its pixel buffer when copied
  // Not stored: counts the pictures read for the row, so that its card shows a new one of the
  // same size (the file taken again as it is now).
  std::uint32_t thumbnail_serial = 0;
  std::string copies_text;               // not stored: "1 copy" / "N copies"
  std::string size_text;                 // not stored
  std::string dpi_text;                  // not stored
  std::string dpi_band_key;              // not stored
  std::string nest_mode;                 // "box", "vector" or "vector_grouped"
  std::string busy_text;                 // not stored: the card's busy text
  // Not stored: the source is being read for the row's thumbnail or metadata (a large picture
  // takes a while); the card says so instead of showing a bare placeholder.
  bool picture_reading = false;
  std::int32_t quantity = 0;
  bool multi_copy = false;  // not stored
  bool edit_single_copy_active = false;
  bool crop_active = false;         // not stored
  bool has_alpha = false;           // not stored
  bool warning = false;             // not stored
  bool does_not_fit_width = false;  // not stored
  std::int32_t unplaced_count = 0;  // not stored
  std::string unplaced_text;        // not stored
  // Not stored, nests only: the sheet size of the nest's last layout, and what that layout was
  // made of (`nest_layout_key`); the card shows the size while the nest is still made so.
  std::string sheet_summary_text;
  std::string sheet_summary_key;
  bool expanded = false;
  // Not stored: why the source cannot be read (its probe or its decode failed); such a row
  // cannot be sent to RIP. A nest carries the first failure of its files.
  std::string source_error;
  // Not stored: why the row has no picture though its source is sound ("preview not available:
  // <reason>": a PDF page refused by the preview's limits); such a row is sized from its page
  // box and may be nested and ripped.
  std::string preview_note;
  // Not stored: what of the source's pictures prints blank though the source reads (pictures of
  // a PDF page whose data ends early, pdf_short_picture_text); the card says it beside the
  // warning badge.
  std::string picture_note;
  // Not stored (the metadata brings them): the colour profile the file carries, which colour
  // conversion does not use, and whether its colour is CMYK; `colour_note` says which profile
  // the file carries and which input profile colour converts from instead (empty without one).
  EmbeddedProfile embedded_profile;
  bool cmyk_source = false;
  std::string colour_note;
  // Not stored (the metadata brings it): why the row is not sized by the resolution its file
  // states (one no artwork has); empty otherwise.
  std::string resolution_note;
  // Not stored (the metadata brings them): the picture's channels in spot inks, and what the row
  // says of those its job does not print (`spot_channels_note`: the card says it); empty
  // otherwise.
  std::vector<std::string> spot_channels;
  std::string spot_note;
  // Not stored: how many of those the row's pictures (its thumbnail, preview raster and detail
  // preview) were last asked for in their colours, the ones its job prints
  // (`printed_spot_channels`); the others are drawn as the film has them, not at all.
  std::size_t spot_inks_drawn = 0;
};

}  // namespace ryn::qtui
