#pragma once

// The derived display state of preparation rows: print-size text in the operator's units,
// resolution label and band key, the does-not-fit flag and the nests' count labels, plus the
// preview-sheet texts that follow the display units. Nothing here is saved; the service
// recomputes it after list-wide changes and the snapshot refreshes it for every row it shows
// (through SnapshotRowTexts, which keeps each row's texts until what they are made from changes).
// GUI thread.

#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/preview_sheet_summary.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// "dpi:" + the band value with "%f": 300 from a rounded 300, max(x, 150) from 150, max(x, 72)
// from 72, else x; empty for a resolution that is not finite and above 0.
std::string dpi_band_key(double dpi);
// "300+" from 300 dpi, else the rounded resolution (at least 1) + " dpi"; empty when unknown.
std::string resolution_label_text(double dpi);
// A nest's members as its card counts them: a page of a PDF of several pages is a page, any
// other member a file.
struct NestMemberCount {
  std::size_t files = 0;
  std::size_t pages = 0;
  void add(const qtui::PreparationRow& member);
};
// "1 file", N + " files", "1 page", N + " pages", or both ("2 files, 60 pages"); "0 files" for none.
std::string nest_file_count_text(const NestMemberCount& count);
// The count of the "nest_file" rows of nest `nest_id`.
NestMemberCount nest_member_count(const ProductQtRuntimeService& service, const std::string& nest_id);
// What the layout of nest `nest_id` is made of, as 32 hex digits: 16 of a hash of its mode, its
// sheet width, the display units and each member's id, quantity and page, in list order, then 16
// of the members' print sizes. Two equal keys lay out alike. The workspace file keeps it with the
// nest's sheet size, so the card shows that size again after a start.
std::string nest_layout_key(ProductQtRuntimeService& service, const std::string& nest_id);
// Records `summary` as the sheet size of the nest row's current layout and writes its count
// label: the member count, then " | " and the summary when it is not empty.
void set_nest_sheet_summary(ProductQtRuntimeService& service, qtui::PreparationRow& nest,
                            const NestMemberCount& members, const std::string& summary);
// Title of preview sheet `index`: the title (or "Nest") + " #" + index + 1, then two blanks and
// the sheet size when it is positive and finite.
std::string preview_sheet_title(const std::string& title, std::size_t index,
                                const qtui::PreviewSheet& sheet, DisplayUnits units);
// Title of a single picture's own sheet: the picture's title, then two blanks and the sheet size
// when it is positive and finite (no number: a file with copies is nested, and its sheets are).
std::string single_picture_sheet_title(const std::string& title, double width_in, double height_in,
                                       DisplayUnits units);
// The id of the single picture sheet of row `row_id`, and whether a sheet is one.
std::string single_picture_sheet_id(const std::string& row_id);
bool is_single_picture_sheet(const qtui::PreviewSheet& sheet);
// The title a sheet title of `preview_sheet_title` was made from: `sheet_title` without its
// " #<index + 1>" and the size after it; the text itself when it has no such ending.
std::string preview_sheet_base_title(const std::string& sheet_title, std::size_t index);

// True when the item fits the row's sheet width in neither orientation.
bool row_exceeds_sheet_width(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                             double width_in, double height_in);

// Why a file row cannot be placed on its sheet at its print size ("<title>: <size> does not fit
// the sheet at its size."), or empty when it fits or is no file row.
std::string row_sheet_fit_error(ProductQtRuntimeService& service, const qtui::PreparationRow& row);

// What the RIP of a single file row does with a picture wider than its sheet but not than the
// sheet's height ("<title>: <size> is wider than the <width> sheet; it is ripped turned a
// quarter, as a nest turns it."), or empty when the row goes on the sheet as it is.
std::string row_sheet_turn_note(ProductQtRuntimeService& service, const qtui::PreparationRow& row);

// What a row says of the colour profile its file carries (empty when it carries none): the
// profile by its description, and what colour converts from instead under `icc`: the input RGB
// profile (the built-in sRGB when none is set) or the input CMYK profile, by file name; none
// with colour management off, or for CMYK without an input CMYK profile.
std::string embedded_profile_note(const EmbeddedProfile& profile, bool cmyk, const IccSettings& icc);

// What a row says of the channels of its picture in spot inks (spot_channels, named by the file)
// that `job` does not print (empty when it prints each): the RIP gives them, in order, to the
// job's output channels of extra inks, and a picture's spot channels past those are left out,
// where the film gets the picture's C, M, Y and K alone. "spot channel \"PANTONE 185 C\" is not
// printed (the printer has no ink for it): where it is, the film gets only the picture's C, M, Y
// and K, and white ink alone where those are empty".
std::string spot_channels_note(const std::vector<std::string>& spot_channels,
                               const JobSettings& job);
// How many of a picture's `spot_channels` channels in spot inks `job` prints: the first ones, as
// many as its output channels of extra inks.
std::size_t printed_spot_channels(const JobSettings& job, std::size_t spot_channels);

void update_row_dpi_labels(ProductQtRuntimeService& service, qtui::PreparationRow& row);
void refresh_row_does_not_fit_width(ProductQtRuntimeService& service, qtui::PreparationRow& row);
void refresh_row_size_texts(ProductQtRuntimeService& service, qtui::PreparationRow& row);
void update_nest_file_count_labels(ProductQtRuntimeService& service);

// What the snapshot works out for its file rows, kept between snapshots: each row's size text,
// does-not-fit flag, resolution label and band key, with what they were worked out from (the
// print size, the resolution, the sheet width and the display units). Those are read afresh for
// every row at every snapshot; a row whose values are the ones of its last snapshot takes its
// texts from here, any other gets them worked out again, so a text never outlives what it was
// made from. A large list (the pages of a PDF) mostly stays as it was between snapshots.
struct RowDisplayCache;

// The display texts of the rows of one snapshot, through the service's cache, asked for in the
// snapshot's order; the rows it was not asked for are forgotten when it goes.
class SnapshotRowTexts {
 public:
  explicit SnapshotRowTexts(ProductQtRuntimeService& service);
  ~SnapshotRowTexts();
  SnapshotRowTexts(const SnapshotRowTexts&) = delete;
  SnapshotRowTexts& operator=(const SnapshotRowTexts&) = delete;

  // Writes what refresh_row_size_texts writes into `row` and returns what row_sheet_fit_error
  // returns for it.
  std::string refresh(qtui::PreparationRow& row);

 private:
  ProductQtRuntimeService& service_;
  RowDisplayCache& cache_;
  DisplayUnits units_;
  std::size_t place_ = 0;  // the file rows asked for so far
};

// How many rows the last snapshot worked the texts out for afresh (it took the others' from the
// cache).
std::size_t snapshot_rows_worked_out(const ProductQtRuntimeService& service);

// Every size-dependent text after a display-units change, then a refresh request.
void refresh_display_texts(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
