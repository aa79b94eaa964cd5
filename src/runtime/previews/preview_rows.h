#pragma once

// Preparation rows from their sources: new file rows and their ids, the texts and labels that
// follow what is known about a source (size, resolution), the values the RIP and the previews
// derive from a row (print size, effective resolution, job settings, the file it is ripped
// from, its source identity) and the effect-command value parsers. GUI thread; every function
// changes only the service's lists.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "input/import/import_session.h"
#include "input/base/source_identity.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/row_rip_source.h"
#include "settings/filename_copies.h"
#include "settings/job_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A new "file" row for the source; takes the service's next id.
qtui::PreparationRow make_file_preparation_row(ProductQtRuntimeService& service,
                                               const FileImportSpec& spec);
// The same row with the id given, made from values alone (a worker may make it).
qtui::PreparationRow file_preparation_row(const FileImportSpec& spec, std::string id,
                                          const std::string& default_nest_mode,
                                          const FilenameCopiesSettings& filename_copies);
// "Untitled" for an empty path, else the text after the last "/" (the whole path without one,
// empty after a trailing "/"; the extension stays).
std::string file_display_name(const FileImportSpec& spec);
// Absolute and lexically normal with "/" separators; "" stays "".
std::string normalize_path_utf8(const std::string& path);

// The row's print size in inches: a positive size override, else the loaded metadata's size
// (scaled by an Auto Crop result), else (0, 0): unknown while the file is read or when it cannot
// be read.
std::pair<float, float> print_size_in_for_row(ProductQtRuntimeService& service,
                                              const qtui::PreparationRow& row);
// print_size_in_for_row with the given metadata.
std::pair<float, float> print_size_in_for_meta(ProductQtRuntimeService& service,
                                               const std::string& row_id,
                                               const RuntimeFilePreviewMeta& meta);
// The resolution the row prints at; 0 while unknown.
double effective_dpi_for_row(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
// The current job settings with the row's override (a nest file: its nest's) laid over them.
JobSettings job_settings_for_row(const ProductQtRuntimeService& service,
                                 const qtui::PreparationRow& row);
// The file the row is ripped from (the metadata's path, else the row's source).
RowRipSource resolve_row_rip_source(const qtui::PreparationRow& row,
                                    const RuntimeFilePreviewMeta& meta);
// "<title>: <reason>" for a file row whose source cannot be read, or for a nest's first such
// member; empty when every source reads. Such a row has no print size and is never laid out.
std::string unreadable_source_refusal(const ProductQtRuntimeService& service,
                                      const qtui::PreparationRow& row);
// Every nest member (or a multi-copy file row) has the processed source it needs; `error` holds
// the failing member's text.
bool nest_processed_sources_ready(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                  std::string& error);
// Where the reading of a row's files (a nest: its members) stands. Nothing is read here: a file
// whose metadata is neither loaded nor being read is asked for (its metadata task), so that the
// calling thread (the window's) never waits for a file.
struct RowSourcesRead {
  std::size_t sources = 0;  // the row's files
  std::size_t reading = 0;  // of them, not read yet
  // Why the row cannot be ripped as its files stand, from the first that cannot be read:
  // "Selected source is missing.", "Selected source has no file path." or "<title>: <reason>".
  std::string error;
};
RowSourcesRead row_sources_read(ProductQtRuntimeService& service, const std::string& row_id);
// After the crop setting changed: every loaded row's print size and labels again.
void refresh_rows_from_meta(ProductQtRuntimeService& service, bool use_content_crop);
// Copies loaded metadata into the row: pages, the transparent-margins flag, the does-not-fit
// flag, the size text (when asked) and the resolution labels. Not loaded: nothing.
void apply_file_preview_meta_to_row(ProductQtRuntimeService& service, qtui::PreparationRow& row,
                                    const RuntimeFilePreviewMeta& meta, bool update_size_text);
// The identity of the row's source (a nest: its first member's with metadata).
SourceIdentitySnapshot source_identity_for_row(ProductQtRuntimeService& service,
                                               const qtui::PreparationRow& row);
// Queues the row's metadata task, or its thumbnail when the metadata is loaded.
void ensure_row_metadata_requested(ProductQtRuntimeService& service,
                                   const qtui::PreparationRow& row);

// Effect command values: false, leaving `out` alone, when `command` does not start with
// `prefix` or the rest is not a valid value.
bool parse_prefixed_bool(const std::string& command, const std::string& prefix, bool& out);
bool parse_prefixed_float(const std::string& command, const std::string& prefix, float& out);
bool parse_prefixed_rgb(const std::string& command, const std::string& prefix, std::uint32_t& out);
bool parse_prefixed_int(const std::string& command, const std::string& prefix, std::int32_t& out);

}  // namespace ryn::gui::runtime
