/*
 * Turns imported files into preparation rows and derives from each row what the previews and the
 * RIP need. Print size is the hub: the resolution, the fit flag and the size text all follow from
 * print_size_in_for_meta. Metadata comes later than the row, so a new row shows placeholders until
 * apply_file_preview_meta_to_row copies a loaded record into it. The steps share the service's
 * maps, which are keyed by row id. The parsers at the end stand apart and work on command strings
 * alone.
 */
#include "runtime/previews/preview_rows.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/display_units.h"
#include "core/utf8.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/source_identity_matching.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_internal.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_previews.h"
#include "settings/effective_job_settings.h"
#include "settings/filename_copies.h"

namespace ryn::gui::runtime {
namespace {

// A "nest" row is not of file kind: its sources are those of its "nest_file" members, so callers
// walk these instead.
bool is_file_kind(const qtui::PreparationRow& row) {
  return row.kind == "file" || row.kind == "nest_file";
}

// A plain v > 0 would let infinity through, and a division by it would give a resolution of 0.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// The rest of `command` after `prefix`; false when it does not start with it.
bool rest_after(const std::string& command, const std::string& prefix, std::string_view& rest) {
  if (command.size() < prefix.size() || command.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  // The view points into `command` and lives no longer than that string. A command equal to its
  // prefix gives true with an empty rest, which each parser has to refuse itself.
  rest = std::string_view(command).substr(prefix.size());
  return true;
}

}  // namespace

qtui::PreparationRow make_file_preparation_row(ProductQtRuntimeService& service,
                                               const FileImportSpec& spec) {
  std::string id = "file:" + std::to_string(service.next_id);
  // Moved on at every call, so two rows made from one path still differ, as in "file:7" and
  // "file:8". The service's maps rely on that.
  ++service.next_id;
  return file_preparation_row(spec, std::move(id), service.runtime_state.default_nest_mode,
                              service.rip_settings.filename_copies);
}

qtui::PreparationRow file_preparation_row(const FileImportSpec& spec, std::string id,
                                          const std::string& default_nest_mode,
                                          const FilenameCopiesSettings& filename_copies) {
  qtui::PreparationRow row;
  row.id = std::move(id);
  row.kind = "file";
  // Shown wherever the row is (the list, the preview's caption, the queue): a name from a file
  // reorders no text around it.
  row.title = without_bidi_controls(spec.title.empty() ? file_display_name(spec) : spec.title);
  row.subtitle = spec.path;
  row.copies_text = "1 copy";
  row.size_text = "Loading...";
  row.nest_mode = default_nest_mode.empty() ? "box" : default_nest_mode;
  row.quantity = 1;
  // The count is looked for in the row's title, so a title given by the import decides and not the
  // file name behind it. Without a match the quantity stays 1.
  if (const std::optional<int> copies = parse_filename_copies(row.title, filename_copies, 1, 999)) {
    row.quantity = std::max(1, *copies);
  }
  row.thumbnail_path = spec.path;
  row.page_index = static_cast<std::int32_t>(spec.page_index);
  row.page_count = spec.page_count == 0 ? 1 : static_cast<std::int32_t>(spec.page_count);
  // Has to follow the quantity: the "1 copy" set above is right for a quantity of 1 only.
  refresh_row_copies_text(row);
  return row;
}

std::string file_display_name(const FileImportSpec& spec) {
  if (spec.path.empty()) return "Untitled";
  const std::size_t slash = spec.path.find_last_of('/');
  return slash == std::string::npos ? spec.path : spec.path.substr(slash + 1);
}

std::string normalize_path_utf8(const std::string& path) { return absolute_normal_path_utf8(path); }

std::pair<float, float> print_size_in_for_meta(ProductQtRuntimeService& service,
                                               const std::string& row_id,
                                               const RuntimeFilePreviewMeta& meta) {
  const auto override_it = service.size_overrides.find(row_id);
  // Both sides must be positive: an override of 5 x 0 is ignored whole, not mixed with the
  // metadata's height. The test comes before meta.loaded, so an override gives a size even while
  // the file is unread.
  if (override_it != service.size_overrides.end() && override_it->second.first > 0.0 &&
      override_it->second.second > 0.0) {
    return {static_cast<float>(override_it->second.first),
            static_cast<float>(override_it->second.second)};
  }
  if (!meta.loaded) return {0.0f, 0.0f};
  // An Auto Crop result scales the natural size to the visible pixels. Its rectangle is a part of
  // the whole processed image, so it scales the whole source's size: the metadata's print size
  // may already be cut to the source's own alpha bounds, and cutting twice would shrink the print
  // although no pixel changed.
  if (const AutoCropRecord* crop = auto_crop_result_for_row(service, row_id);
      crop != nullptr && crop->image_width != 0 && crop->image_height != 0 && crop->width != 0 &&
      crop->height != 0) {
    // For example, 3000 x 2400 px at 300 dpi is 10 x 8 in whole, and a crop of 1500 x 1200 out of
    // a 3000 x 2400 image prints 5 x 4 in. Only the crop's share counts, so a processed image of
    // another pixel size gives the same result. Without a pixel size or a usable resolution the
    // metadata's print size is scaled instead.
    const bool natural = meta.pixel_width != 0 && meta.pixel_height != 0 &&
                         positive_finite(meta.dpi_x) && positive_finite(meta.dpi_y);
    const float whole_w = natural ? float(meta.pixel_width) / meta.dpi_x : meta.print_width_in;
    const float whole_h = natural ? float(meta.pixel_height) / meta.dpi_y : meta.print_height_in;
    return {whole_w * float(crop->width) / float(crop->image_width),
            whole_h * float(crop->height) / float(crop->image_height)};
  }
  return {meta.print_width_in, meta.print_height_in};
}

namespace {

// print_size_in_for_row with the row's metadata found already (null: none). A row whose file
// is still being read, or cannot be read, has no size yet: none is made up for it, so no text,
// preview or layout can show one as if it were the file's.
std::pair<float, float> print_size_in_with_meta(ProductQtRuntimeService& service,
                                                const qtui::PreparationRow& row,
                                                const RuntimeFilePreviewMeta* meta) {
  if (meta != nullptr && meta->loaded) return print_size_in_for_meta(service, row.id, *meta);
  // The empty record still goes through the function, so that a size override counts for a row
  // without metadata.
  return print_size_in_for_meta(service, row.id, RuntimeFilePreviewMeta{});
}

}  // namespace

std::pair<float, float> print_size_in_for_row(ProductQtRuntimeService& service,
                                              const qtui::PreparationRow& row) {
  return print_size_in_with_meta(service, row, file_preview_meta_for_row(service, row));
}

// Divides the pixels printed by the inches printed. A 3000 x 2400 px source with an override of 20
// x 16 in gives 150; with an upscaled image of 6000 x 4800 px in use it gives 300.
double effective_dpi_for_row(ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  if (meta == nullptr || !meta->loaded) return 0.0;
  // A usable AI-upscaled image replaces the pixel size (its crop scales with it).
  double pixel_w = meta->pixel_width;
  double pixel_h = meta->pixel_height;
  double upscale_x = 1.0;
  double upscale_y = 1.0;
  if (const auto ai = service.ai_upscale_results.find(row.id);
      ai != service.ai_upscale_results.end() && ai->second.enabled && !ai->second.running &&
      ai->second.image.is_valid() && pixel_w > 0.0 && pixel_h > 0.0) {
    // The factors are for the metadata's crop further down, which is counted in source pixels.
    // They are taken before pixel_w and pixel_h are replaced; the other way round both would be 1.
    upscale_x = ai->second.image.width / pixel_w;
    upscale_y = ai->second.image.height / pixel_h;
    pixel_w = ai->second.image.width;
    pixel_h = ai->second.image.height;
  }
  const double dpi_x = meta->dpi_x;
  const double dpi_y = meta->dpi_y;
  const double fallback = std::min(dpi_x, dpi_y);
  const auto [w_in, h_in] = print_size_in_with_meta(service, row, meta);
  // Without a print size there is nothing to divide by, so the file's own lower resolution is
  // reported. The negated test also catches NaN, which w_in <= 0 would miss.
  if (!(w_in > 0.0f) || !(h_in > 0.0f)) return positive_finite(fallback) ? fallback : 0.0;
  double printed_w = pixel_w;
  double printed_h = pixel_h;
  // An Auto Crop result goes before the metadata's crop, in the same order as in
  // print_size_in_for_meta. Pixels and inches must be cut by the same rectangle, or the quotient
  // is wrong.
  if (const AutoCropRecord* crop = auto_crop_result_for_row(service, row.id);
      crop != nullptr && crop->image_width != 0 && crop->image_height != 0 && crop->width != 0 &&
      crop->height != 0) {
    // The print size is the whole source's size cut by the crop's share of the processed image
    // (see print_size_in_for_meta): the pixels printed are the same share of the source's.
    printed_w = pixel_w * crop->width / crop->image_width;
    printed_h = pixel_h * crop->height / crop->image_height;
  } else if (meta->crop.width != 0 && meta->crop.height != 0) {
    // A crop 1500 px wide with an upscale factor of 2 counts as 3000 px.
    printed_w = meta->crop.width * upscale_x;
    printed_h = meta->crop.height * upscale_y;
  }
  double dpi = 0.0;
  if (positive_finite(printed_w) && positive_finite(printed_h) && positive_finite(dpi_x) &&
      positive_finite(dpi_y) && positive_finite(w_in) && positive_finite(h_in)) {
    // The weaker axis decides: 3000 px over 10 in and 2400 px over 16 in are 300 and 150, and 150
    // is returned.
    dpi = std::min(printed_w / w_in, printed_h / h_in);
  }
  return positive_finite(dpi) ? dpi : fallback;
}

JobSettings job_settings_for_row(const ProductQtRuntimeService& service,
                                 const qtui::PreparationRow& row) {
  // Members of a nest share the override stored under the nest's id; one stored under a member's
  // own id is not read here.
  const std::string& key = row.kind == "nest_file" ? row.parent_id : row.id;
  const auto it = service.job_settings_overrides.find(key);
  if (it == service.job_settings_overrides.end()) return service.job_settings;
  return normalize_job_settings_for_device(service.job_settings, it->second);
}

RowRipSource resolve_row_rip_source(const qtui::PreparationRow& row,
                                    const RuntimeFilePreviewMeta& meta) {
  RowRipSource source;
  // Only the path falls back to the row. The page index and count come from the metadata in either
  // case.
  source.path = meta.source_path.empty() ? row.subtitle : meta.source_path;
  source.page_index = meta.page_index;
  source.page_count = meta.page_count == 0 ? 1 : meta.page_count;
  return source;
}

std::string unreadable_source_refusal(const ProductQtRuntimeService& service,
                                      const qtui::PreparationRow& row) {
  const auto refusal = [](const qtui::PreparationRow& file) {
    return (file.title.empty() ? file_name_utf8(file.subtitle) : file.title) + ": " +
           file.source_error;
  };
  if (is_file_kind(row)) return row.source_error.empty() ? std::string() : refusal(row);
  if (row.kind != "nest") return {};
  for (const qtui::PreparationRow* member : preview_detail::nest_members(service, row.id)) {
    if (!member->source_error.empty()) return refusal(*member);
  }
  return {};
}

bool nest_processed_sources_ready(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                  std::string& error) {
  // Cleared first, so that a text left from an earlier call is not taken for this one's.
  error.clear();
  // Contour layouts read the pixels; box layouts only the print size.
  const bool needs_pixels = row.nest_mode == "vector" || row.nest_mode == "vector_grouped";
  const auto member_ready = [&](const qtui::PreparationRow& member) {
    return nest_member_processed_source_ready(service, member, needs_pixels, error);
  };
  if (row.kind == "nest") {
    // Members are found again by id: a readiness check may apply an Auto Crop to the list.
    std::vector<std::string> members;
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind == "nest_file" && member.parent_id == row.id) members.push_back(member.id);
    }
    for (const std::string& id : members) {
      // A member gone by its turn is passed over. The first one not ready ends the walk, so those
      // after it are not checked in this call.
      const qtui::PreparationRow* member = service.find_row(id);
      if (member != nullptr && !member_ready(*member)) return false;
    }
    return true;
  }
  // Only a file row of two or more copies is checked; a single copy, or the row open for
  // single-copy editing, passes at once.
  if (row.kind == "file" && row.quantity > 1 &&
      row.id != service.runtime_state.single_copy_edit_row_id) {
    return member_ready(row);
  }
  return true;
}

namespace {

// One file of the row as RowSourcesRead counts it; a file not read yet is asked for.
void count_source_read(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                       RowSourcesRead& read) {
  if (!is_file_kind(row)) return;
  // Counted before the error test, so `sources` is complete even after a failure. Files after the
  // first failure are not asked for and not added to `reading`.
  ++read.sources;
  if (!read.error.empty()) return;
  const std::string title = row.title.empty() ? file_name_utf8(row.subtitle) : row.title;
  if (!row.source_error.empty()) {  // its probe or its decode failed at import
    read.error = title + ": " + row.source_error;
    return;
  }
  const RuntimeFilePreviewMeta* cached = file_preview_meta_for_row(service, row);
  if (cached != nullptr && cached->loaded) return;
  // ensure_row_metadata_requested queues nothing for an empty path, so without this error the row
  // would count as being read for ever.
  if (row.subtitle.empty()) {
    read.error = "Selected source has no file path.";
    return;
  }
  ++read.reading;
  // A read that ended without an answer (its worker stopped from outside) is asked for again.
  if (!preview_metadata_pending(service, row.id)) ensure_row_metadata_requested(service, row);
}

}  // namespace

// The row's files are all read when `error` is empty and `reading` is 0. A nest of three with one
// file loaded and two pending gives sources 3 and reading 2; a nest without members gives zeros
// and no error.
RowSourcesRead row_sources_read(ProductQtRuntimeService& service, const std::string& row_id) {
  RowSourcesRead read;
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) {
    read.error = "Selected source is missing.";
    return read;
  }
  if (row->kind != "nest") {
    count_source_read(service, *row, read);
    return read;
  }
  // Asking for a member's metadata never changes the list.
  for (const qtui::PreparationRow& member : service.preparation_rows) {
    if (member.kind == "nest_file" && member.parent_id == row_id)
      count_source_read(service, member, read);
  }
  return read;
}

void refresh_rows_from_meta(ProductQtRuntimeService& service, bool use_content_crop) {
  for (qtui::PreparationRow& row : service.preparation_rows) {
    if (!is_file_kind(row)) continue;
    const auto it = service.file_preview_meta.find(row.id);
    if (it == service.file_preview_meta.end() || !it->second.loaded) continue;
    // This is the cached record itself, so the crop and the print size set below stay in the cache
    // for later readers.
    RuntimeFilePreviewMeta& meta = it->second;
    // content_bounds is left alone, so the crop can be switched off and on again without reading
    // the file anew.
    meta.crop = use_content_crop ? meta.content_bounds : PixelRect{};
    const bool cropped = meta.crop.width != 0 && meta.crop.height != 0;
    const double w_px = cropped ? meta.crop.width : meta.pixel_width;
    const double h_px = cropped ? meta.crop.height : meta.pixel_height;
    // Bounds 1500 px wide at 300 dpi give 5 in, where the whole 3000 px give 10. A resolution of 0
    // gives a size of 0, which means unknown, and not infinity.
    meta.print_width_in =
        w_px != 0.0 && meta.dpi_x > 0.0f ? static_cast<float>(w_px / meta.dpi_x) : 0.0f;
    meta.print_height_in =
        h_px != 0.0 && meta.dpi_y > 0.0f ? static_cast<float>(h_px / meta.dpi_y) : 0.0f;
    // Lowered first, because apply_file_preview_meta_to_row raises the flag for a crop but does
    // not lower it; the fit test and the labels would otherwise run with the old value.
    row.crop_active = false;
    // A row with an override entry keeps its size text; its fit flag and labels are worked out
    // again all the same.
    apply_file_preview_meta_to_row(service, row, meta, service.size_overrides.count(row.id) == 0);
    row.crop_active = cropped;
  }
}

void apply_file_preview_meta_to_row(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                                    const RuntimeFilePreviewMeta& meta, bool update_size_text) {
  if (!meta.loaded) return;
  row.page_index = meta.page_index;
  row.page_count = meta.page_count;
  row.embedded_profile = meta.embedded_profile;
  row.cmyk_source = meta.cmyk;
  row.resolution_note = meta.resolution_note;
  row.spot_channels = meta.spot_channels;
  if (meta.crop.width != 0 && meta.crop.height != 0) row.crop_active = true;
  // The size includes an override or an Auto Crop, so the fit is judged by what will be printed
  // and not by the file's natural size.
  const auto [width_in, height_in] = print_size_in_for_meta(service, row.id, meta);
  row.does_not_fit_width = row_exceeds_sheet_width(service, row, width_in, height_in);
  if (update_size_text) {
    const DisplayUnits units = parse_display_units(service.rip_settings.display_units);
    row.size_text =
        format_size_for_display(width_in, height_in, units, default_display_decimals(units));
  }
  // The labels read the cached metadata: put this record in place for them while they run.
  auto it = service.file_preview_meta.find(row.id);
  if (it == service.file_preview_meta.end()) {
    service.file_preview_meta.emplace(row.id, meta);
    update_row_dpi_labels(service, row);
    // Taken out again: the record is lent to the labels only, and the cache is left as it was
    // found.
    service.file_preview_meta.erase(row.id);
  } else if (&it->second != &meta) {
    RuntimeFilePreviewMeta previous = std::move(it->second);
    it->second = meta;
    update_row_dpi_labels(service, row);
    service.file_preview_meta[row.id] = std::move(previous);
  } else {
    // The caller passed the cached record itself, as refresh_rows_from_meta does. Moving it aside
    // as above would empty `meta` before it could be copied back.
    update_row_dpi_labels(service, row);
  }
}

SourceIdentitySnapshot source_identity_for_row(ProductQtRuntimeService& service,
                                               const qtui::PreparationRow& row) {
  if (is_file_kind(row)) {
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
    // An identity kept with the metadata goes first; only without a source-backed one is the row's
    // path captured now.
    if (meta != nullptr && meta->identity.source_backed) return meta->identity;
    return capture_source_identity(row.subtitle);
  }
  if (row.kind == "nest") {
    // Nothing is captured for a nest: when no member's metadata has a source-backed identity, the
    // result is an empty snapshot.
    for (const qtui::PreparationRow& member : service.preparation_rows) {
      if (member.kind != "nest_file" || member.parent_id != row.id) continue;
      const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, member);
      if (meta != nullptr && meta->identity.source_backed) return meta->identity;
    }
  }
  return {};
}

void ensure_row_metadata_requested(ProductQtRuntimeService& service,
                                   const qtui::PreparationRow& row) {
  if (!is_file_kind(row) || row.subtitle.empty()) return;
  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  // One call asks for one step at most. The thumbnail needs a further call once the metadata is
  // loaded.
  if (meta == nullptr || !meta->loaded) {
    enqueue_file_preview_task(service, row, false);
  } else if (!row.thumbnail.is_valid() && row.preview_note.empty()) {
    // A row with a preview_note is left alone; without that test every call would ask again for a
    // row that has a note and no picture.
    enqueue_file_preview_task(service, row, true);
  }
}

bool parse_prefixed_bool(const std::string& command, const std::string& prefix, bool& out) {
  std::string_view rest;
  if (!rest_after(command, prefix, rest)) return false;
  // The words are matched exactly, so "True" or "on " with a space is refused.
  if (rest == "1" || rest == "true" || rest == "on") {
    out = true;
    return true;
  }
  if (rest == "0" || rest == "false" || rest == "off") {
    out = false;
    return true;
  }
  return false;
}

bool parse_prefixed_float(const std::string& command, const std::string& prefix, float& out) {
  std::string_view rest;
  if (!rest_after(command, prefix, rest) || rest.empty()) return false;
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The whole rest must be used up: "1.5" passes, "1.5mm" stops at the "m" and is refused.
  // from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool parse_prefixed_rgb(const std::string& command, const std::string& prefix, std::uint32_t& out) {
  std::string_view rest;
  // One to six hex digits: "ff8000" gives 0xFF8000, and a short "ff" gives 0x0000FF without being
  // widened. A leading "#" or "0x" fails the test for leftover text below.
  if (!rest_after(command, prefix, rest) || rest.empty() || rest.size() > 6) return false;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
  if (ec != std::errc() || end != rest.data() + rest.size()) return false;
  out = value & 0xFFFFFFu;
  return true;
}

bool parse_prefixed_int(const std::string& command, const std::string& prefix, std::int32_t& out) {
  std::string_view rest;
  if (!rest_after(command, prefix, rest) || rest.empty()) return false;
  std::string_view digits = rest;
  if (digits.front() == '+') digits.remove_prefix(1);  // a leading sign is part of a decimal
  if (digits.empty()) return false;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond 32 bits, such as 2147483648, sets ec and is refused, not cut short.
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  out = value;
  return true;
}

}  // namespace ryn::gui::runtime
