#include "runtime/core/preparation_display.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/hash.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "nesting/box_nest.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "settings/sheet_width.h"

namespace ryn::gui::runtime {

namespace {

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

bool is_file_kind(const qtui::PreparationRow& row) {
  return row.kind == "file" || row.kind == "nest_file";
}

std::string size_text_for(double width_in, double height_in, DisplayUnits units) {
  return format_size_for_display(width_in, height_in, units, default_display_decimals(units));
}

DisplayUnits service_units(const ProductQtRuntimeService& service) {
  return parse_display_units(service.rip_settings.display_units);
}

// The width of the sheet the row goes on: its own job settings', else the service's.
double row_sheet_width_in(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const std::optional<JobSettings> own = service.hooks().job_settings_for_row(service, row);
  return layout_sheet_width_in(own ? *own : service.job_settings);
}

// The row's print size is written only when its metadata is loaded and the size is positive.
void write_size_text(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                     DisplayUnits units) {
  if (!service.hooks().file_preview_meta_loaded(service, row.id)) return;
  const auto [width_in, height_in] = service.hooks().print_size_in_for_row(service, row);
  if (width_in > 0.0 && height_in > 0.0) row.size_text = size_text_for(width_in, height_in, units);
}

}  // namespace

std::string dpi_band_key(double dpi) {
  if (!positive_finite(dpi)) return {};
  const double rounded = std::max(1.0, std::round(dpi));
  double value = dpi;
  if (rounded >= 300.0) {
    value = 300.0;
  } else if (rounded >= 150.0) {
    value = std::max(dpi, 150.0);
  } else if (rounded >= 72.0) {
    value = std::max(dpi, 72.0);
  }
  char digits[64];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  return "dpi:" + std::string(digits, end.ptr);
}

std::string resolution_label_text(double dpi) {
  if (!positive_finite(dpi)) return {};
  if (dpi >= 300.0) return "300+";
  const long long rounded = std::max(1LL, std::llround(dpi));
  return std::to_string(rounded) + " dpi";
}

void NestMemberCount::add(const qtui::PreparationRow& member) {
  ++(member.page_count > 1 ? pages : files);
}

std::string nest_file_count_text(const NestMemberCount& count) {
  const auto counted = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
  };
  if (count.pages == 0) return counted(count.files, " file", " files");
  const std::string pages = counted(count.pages, " page", " pages");
  return count.files == 0 ? pages : counted(count.files, " file", " files") + ", " + pages;
}

NestMemberCount nest_member_count(const ProductQtRuntimeService& service, const std::string& nest_id) {
  NestMemberCount count;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest_file" && row.parent_id == nest_id) count.add(row);
  }
  return count;
}

std::string preview_sheet_title(const std::string& title, std::size_t index,
                                const qtui::PreviewSheet& sheet, DisplayUnits units) {
  return format_sheet_title(title, index, sheet.width_in, sheet.height_in, units);
}

std::string single_picture_sheet_title(const std::string& title, double width_in, double height_in,
                                       DisplayUnits units) {
  if (!positive_finite(width_in) || !positive_finite(height_in)) return title;
  return title + "  " + size_text_for(width_in, height_in, units);
}

namespace {
constexpr std::string_view kSinglePictureSheetSuffix = ":single";
}  // namespace

std::string single_picture_sheet_id(const std::string& row_id) {
  return row_id + std::string(kSinglePictureSheetSuffix);
}

bool is_single_picture_sheet(const qtui::PreviewSheet& sheet) {
  const std::string_view id = sheet.id;
  return id.size() > kSinglePictureSheetSuffix.size() &&
         id.substr(id.size() - kSinglePictureSheetSuffix.size()) == kSinglePictureSheetSuffix;
}

std::string preview_sheet_base_title(const std::string& sheet_title, std::size_t index) {
  const std::string marker = " #" + std::to_string(index + 1);
  const std::size_t at = sheet_title.rfind(marker);
  if (at == std::string::npos) return sheet_title;
  const std::size_t after = at + marker.size();
  // The number ends the title or is followed by the two blanks before the size.
  if (after != sheet_title.size() && sheet_title.compare(after, 2, "  ") != 0) return sheet_title;
  return sheet_title.substr(0, at);
}

bool row_exceeds_sheet_width(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                             double width_in, double height_in) {
  return sheet_item_fit(width_in, height_in, row_sheet_width_in(service, row)) ==
         SheetItemFit::too_wide;
}

namespace {

// The refusal of a row too wide for its sheet, given the row's size text.
std::string does_not_fit_text(const qtui::PreparationRow& row, const std::string& size_text) {
  return (row.title.empty() ? row.id : row.title) + ": " + size_text + " does not fit the sheet at its size.";
}

}  // namespace

std::string row_sheet_fit_error(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  if (!is_file_kind(row)) return {};
  const auto [width_in, height_in] = service.hooks().print_size_in_for_row(service, row);
  if (!row_exceeds_sheet_width(service, row, width_in, height_in)) return {};
  return does_not_fit_text(row, size_text_for(width_in, height_in, service_units(service)));
}

std::string row_sheet_turn_note(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  if (!is_file_kind(row)) return {};
  const auto [width_in, height_in] = service.hooks().print_size_in_for_row(service, row);
  const double sheet = row_sheet_width_in(service, row);
  if (sheet_item_fit(width_in, height_in, sheet) != SheetItemFit::turned) return {};
  const DisplayUnits units = service_units(service);
  return (row.title.empty() ? row.id : row.title) + ": " + size_text_for(width_in, height_in, units) +
         " is wider than the " +
         format_length_for_display(sheet, units, default_display_decimals(units)) +
         " sheet; it is ripped turned a quarter, as a nest turns it.";
}

std::string embedded_profile_note(const EmbeddedProfile& profile, bool cmyk, const IccSettings& icc) {
  if (!profile.present) return {};
  std::string note = profile.description.empty()
                         ? std::string("Embedded colour profile (without a name) not used; ")
                         : "Embedded colour profile \"" + profile.description + "\" not used; ";
  const auto file_name = [](const std::string& path) {
    return path_utf8(utf8_path(path).filename());
  };
  if (!icc.enabled) return note + "colour management is off (built-in conversion).";
  if (cmyk) {
    if (icc.input_cmyk_profile.empty()) return note + "CMYK values print as they are (no input CMYK profile).";
    return note + "colour converts from the input CMYK profile \"" + file_name(icc.input_cmyk_profile) + "\".";
  }
  if (icc.input_rgb_profile.empty()) return note + "colour converts from the built-in sRGB profile.";
  return note + "colour converts from the input RGB profile \"" + file_name(icc.input_rgb_profile) + "\".";
}

std::size_t printed_spot_channels(const JobSettings& job, std::size_t spot_channels) {
  // Extra-ink slots of the printer file, in the order the RIP fills them with spot channels.
  std::size_t printed = 0;
  for (const OutputChannel channel : normalize_output_channel_map(
           effective_output_channel_map(job.device, job.output_channel_map))) {
    if (is_extra_output_channel(static_cast<int>(channel))) ++printed;
  }
  return std::min(printed, spot_channels);
}

std::string spot_channels_note(const std::vector<std::string>& spot_channels,
                               const JobSettings& job) {
  const std::size_t printed = printed_spot_channels(job, spot_channels.size());
  if (printed >= spot_channels.size()) return {};
  // Names from the file: valid UTF-8, and not without end.
  constexpr std::size_t kMostNameBytes = 100;
  const std::size_t left_out = spot_channels.size() - printed;
  std::string names;
  for (std::size_t i = printed; i < spot_channels.size(); ++i) {
    if (i > printed) names += i + 1 == spot_channels.size() ? " and " : ", ";
    names += "\"" + repair_utf8(utf8_truncate(spot_channels[i], kMostNameBytes)) + "\"";
  }
  const bool one = left_out == 1;
  return std::string(one ? "spot channel " : "spot channels ") + names +
         (one ? " is not printed (the printer has no ink for it)"
              : " are not printed (the printer has no ink for them)") +
         ": where " + (one ? "it is" : "they are") +
         ", the film gets only the picture's C, M, Y and K, and white ink alone where those are "
         "empty";
}

void update_row_dpi_labels(ProductQtRuntimeService& service, qtui::PreparationRow& row) {
  const double dpi = service.hooks().effective_dpi_for_row(service, row);
  row.dpi_text = resolution_label_text(dpi);
  row.dpi_band_key = dpi_band_key(dpi);
}

void refresh_row_does_not_fit_width(ProductQtRuntimeService& service, qtui::PreparationRow& row) {
  if (!is_file_kind(row)) return;
  const auto [width_in, height_in] = service.hooks().print_size_in_for_row(service, row);
  row.does_not_fit_width = row_exceeds_sheet_width(service, row, width_in, height_in);
}

void refresh_row_size_texts(ProductQtRuntimeService& service, qtui::PreparationRow& row) {
  if (!is_file_kind(row)) return;
  write_size_text(service, row, service_units(service));
  refresh_row_does_not_fit_width(service, row);
  update_row_dpi_labels(service, row);
}

namespace {

// A nest's layout key as it is worked out: what the layout is made of (the nest's mode and sheet
// width, the display units, and each member's id, quantity and page) apart from the members'
// print sizes, which are still being read for a while after a start or an import.
struct NestLayoutHash {
  std::uint64_t made = kFnv1a64SystemBasis;
  std::uint64_t sizes = kFnv1a64SystemBasis;
  bool reading = false;  // a member's size is not known yet
};

NestLayoutHash nest_layout_start(ProductQtRuntimeService& service, const qtui::PreparationRow& nest) {
  char width[64];
  const std::to_chars_result end = std::to_chars(width, width + sizeof width, row_sheet_width_in(service, nest));
  NestLayoutHash hash;
  hash.made = fnv1a64(nest.nest_mode + "|" + service.rip_settings.display_units + "|" +
                      std::string(width, end.ptr));
  return hash;
}

// The hash runs over "|<id>:<quantity>:<page>" and "|<size text>" piece by piece, with no text
// made per member (a nest of a large PDF's pages has tens of thousands).
void nest_layout_add(NestLayoutHash& hash, const qtui::PreparationRow& member) {
  char number[24];
  const auto decimal = [&number](auto value) {
    const std::to_chars_result end = std::to_chars(number, number + sizeof number, value);
    return std::string_view(number, static_cast<std::size_t>(end.ptr - number));
  };
  std::uint64_t made = fnv1a64(member.id, fnv1a64("|", hash.made));
  made = fnv1a64(decimal(member.quantity), fnv1a64(":", made));
  hash.made = fnv1a64(decimal(member.page_index), fnv1a64(":", made));
  hash.sizes = fnv1a64(member.size_text, fnv1a64("|", hash.sizes));
  hash.reading = hash.reading || member.size_text.empty() || member.size_text == "Loading...";
}

std::string nest_layout_text(const NestLayoutHash& hash) { return hash_hex16(hash.made) + hash_hex16(hash.sizes); }

// The layout keys of the nests named in `nests`, each worked out in one walk of the list.
void nest_layout_hashes(ProductQtRuntimeService& service, std::map<std::string, NestLayoutHash>& nests) {
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest") {
      if (const auto it = nests.find(row.id); it != nests.end()) it->second = nest_layout_start(service, row);
    }
  }
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "nest_file") continue;
    if (const auto it = nests.find(row.parent_id); it != nests.end()) nest_layout_add(it->second, row);
  }
}

}  // namespace

std::string nest_layout_key(ProductQtRuntimeService& service, const std::string& nest_id) {
  if (service.find_row(nest_id) == nullptr) return {};
  std::map<std::string, NestLayoutHash> nests{{nest_id, NestLayoutHash{}}};
  nest_layout_hashes(service, nests);
  return nest_layout_text(nests.begin()->second);
}

void set_nest_sheet_summary(ProductQtRuntimeService& service, qtui::PreparationRow& nest,
                            const NestMemberCount& members, const std::string& summary) {
  nest.sheet_summary_text = summary;
  nest.sheet_summary_key = summary.empty() ? std::string() : nest_layout_key(service, nest.id);
  nest.copies_text = nest_file_count_text(members);
  if (!summary.empty()) nest.copies_text += " | " + summary;
}

struct RowDisplayEntry {
  std::string id;
  // What the texts are made from.
  double width_in = 0.0;
  double height_in = 0.0;
  double sheet_width_in = 0.0;
  double dpi = 0.0;
  DisplayUnits units = DisplayUnits::in;
  // The texts.
  std::string size_text;  // the print size in the units, whether or not the row shows it yet
  bool too_wide = false;
  std::string dpi_text;
  std::string dpi_band_key;
};

// The file rows of the last snapshot in its order (found by place, not by a search: a large
// list's rows mostly keep their places; a row at another place is worked out again).
struct RowDisplayCache {
  std::vector<RowDisplayEntry> rows;
  std::size_t worked_out = 0;  // rows whose texts the last snapshot worked out afresh
};

namespace {

RowDisplayCache& display_cache(ProductQtRuntimeService& service) {
  if (!service.row_display_cache) service.row_display_cache = std::make_shared<RowDisplayCache>();
  return *service.row_display_cache;
}

}  // namespace

SnapshotRowTexts::SnapshotRowTexts(ProductQtRuntimeService& service)
    : service_(service), cache_(display_cache(service)), units_(service_units(service)) {
  cache_.worked_out = 0;
}

SnapshotRowTexts::~SnapshotRowTexts() { cache_.rows.resize(place_); }

std::string SnapshotRowTexts::refresh(qtui::PreparationRow& row) {
  if (!is_file_kind(row)) return {};
  ProductQtRuntimeHooks& hooks = service_.hooks();
  const auto [width_in, height_in] = hooks.print_size_in_for_row(service_, row);
  const double sheet_width_in = row_sheet_width_in(service_, row);
  const double dpi = hooks.effective_dpi_for_row(service_, row);
  if (place_ == cache_.rows.size()) cache_.rows.emplace_back();
  RowDisplayEntry& entry = cache_.rows[place_++];
  // Exact comparisons: any other value (a NaN included) works the texts out again.
  if (entry.id != row.id || entry.width_in != width_in || entry.height_in != height_in ||
      entry.sheet_width_in != sheet_width_in || entry.dpi != dpi || entry.units != units_) {
    ++cache_.worked_out;
    entry.id = row.id;
    entry.width_in = width_in;
    entry.height_in = height_in;
    entry.sheet_width_in = sheet_width_in;
    entry.dpi = dpi;
    entry.units = units_;
    entry.size_text = size_text_for(width_in, height_in, units_);
    entry.too_wide = sheet_item_fit(width_in, height_in, sheet_width_in) == SheetItemFit::too_wide;
    entry.dpi_text = resolution_label_text(dpi);
    entry.dpi_band_key = dpi_band_key(dpi);
  }
  // As write_size_text: the size is shown once the metadata is loaded and the size is positive.
  if (width_in > 0.0 && height_in > 0.0 && hooks.file_preview_meta_loaded(service_, row.id)) {
    row.size_text = entry.size_text;
  }
  row.does_not_fit_width = entry.too_wide;
  row.dpi_text = entry.dpi_text;
  row.dpi_band_key = entry.dpi_band_key;
  // Few files carry a profile or spot channels: only their rows ask for their job settings.
  if (row.spot_channels.empty()) row.spot_note.clear();
  if (row.embedded_profile.present || !row.spot_channels.empty()) {
    const std::optional<JobSettings> job = hooks.job_settings_for_row(service_, row);
    const JobSettings& settings = job ? *job : service_.job_settings;
    if (row.embedded_profile.present) {
      row.colour_note = embedded_profile_note(row.embedded_profile, row.cmyk_source, settings.icc);
    }
    row.spot_note = spot_channels_note(row.spot_channels, settings);
    // Pictures drawn for another printer than the job's now are drawn again, the spot inks it
    // prints in their colours (the one drawn stays until the new one is read).
    const std::size_t printed = printed_spot_channels(settings, row.spot_channels.size());
    if (printed != row.spot_inks_drawn && row.thumbnail.is_valid() && row.source_error.empty()) {
      hooks.enqueue_file_preview_task(service_, row.id, true);
    }
  }
  if (!entry.too_wide) return {};
  return does_not_fit_text(row, entry.size_text);
}

std::size_t snapshot_rows_worked_out(const ProductQtRuntimeService& service) {
  return service.row_display_cache ? service.row_display_cache->worked_out : 0;
}

void update_nest_file_count_labels(ProductQtRuntimeService& service) {
  std::map<std::string, NestMemberCount> counts;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest_file") counts[row.parent_id].add(row);
  }
  const std::string& fallback = service.runtime_state.default_nest_mode;
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "nest") continue;
    const auto count = counts.find(row.id);
    row.copies_text = nest_file_count_text(count == counts.end() ? NestMemberCount{} : count->second);
    if (row.nest_mode.empty()) row.nest_mode = fallback.empty() ? "box" : fallback;
    row.subtitle = row.nest_mode;
    row.quantity = 0;
  }
  // A nest still made as its last layout keeps that layout's sheet size on its card; one that
  // changed shows its count alone until it is laid out again. While a member's size is still
  // being read (after a start, the workspace brings the size back with the nest) the size stays
  // unless the nest itself changed; once every size is known, they must be those of the layout.
  std::map<std::string, NestLayoutHash> keys;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest" && !row.sheet_summary_text.empty()) keys.emplace(row.id, NestLayoutHash{});
  }
  if (keys.empty()) return;
  nest_layout_hashes(service, keys);
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "nest" || row.sheet_summary_text.empty()) continue;
    const NestLayoutHash& hash = keys.at(row.id);
    const std::string key = nest_layout_text(hash);
    const bool same = hash.reading ? row.sheet_summary_key.compare(0, 16, key, 0, 16) == 0
                                   : row.sheet_summary_key == key;
    if (same) {
      row.copies_text += " | " + row.sheet_summary_text;
    } else {
      row.sheet_summary_text.clear();
      row.sheet_summary_key.clear();
    }
  }
}

void refresh_display_texts(ProductQtRuntimeService& service) {
  const DisplayUnits units = service_units(service);
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_file_kind(row)) continue;
    write_size_text(service, row, units);
    refresh_row_does_not_fit_width(service, row);
    update_row_dpi_labels(service, row);
  }
  for (RuntimeQueueRowState& output : service.rip_outputs.rows) {
    const auto record = service.rip_outputs.records.find(output.id);
    if (record == service.rip_outputs.records.end()) continue;
    std::string summary = preview_sheets_summary_text(record->second.preview_sheets, units);
    if (!summary.empty()) output.detail = std::move(summary);
  }
  // A preview built from sheets takes the first sheet's title as its own ("<name> #1  <size>"):
  // the sheets are titled again from the name, and that title follows the first sheet's.
  const bool titled_by_first_sheet =
      !service.preview_sheets.empty() && service.preview_title == service.preview_sheets.front().title;
  const std::string name = titled_by_first_sheet
                               ? preview_sheet_base_title(service.preview_title, 0)
                               : service.preview_title;
  // A single picture's own sheet is titled by its picture, without a number.
  const auto sheet_title = [&](std::size_t i, const qtui::PreviewSheet& sheet) {
    return is_single_picture_sheet(sheet) && !sheet.items.empty()
               ? single_picture_sheet_title(sheet.items.front().title, sheet.width_in, sheet.height_in, units)
               : preview_sheet_title(name, i, sheet, units);
  };
  // The shared sheets are taken for a change only when a title changes.
  for (std::size_t i = 0; i < service.preview_sheets.size(); ++i) {
    if (sheet_title(i, service.preview_sheets[i]) == service.preview_sheets[i].title) continue;
    std::vector<qtui::PreviewSheet>& sheets = service.preview_sheets.edit();
    for (; i < sheets.size(); ++i) sheets[i].title = sheet_title(i, sheets[i]);
    break;
  }
  if (titled_by_first_sheet) service.preview_title = service.preview_sheets.front().title;
  qtui::PreparationRow* nest = service.find_row(service.preview_row_id);
  if (nest != nullptr && nest->kind == "nest" && !service.preview_sheets.empty()) {
    set_nest_sheet_summary(service, *nest, nest_member_count(service, nest->id),
                           preview_sheets_summary_text(service.preview_sheets, units));
  }
  service.runtime_state.preview_title_text = service.preview_title;
  schedule_main_window_refresh(1);
}

}  // namespace ryn::gui::runtime
