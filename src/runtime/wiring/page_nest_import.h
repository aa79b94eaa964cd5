#pragma once

// The pages of a big PDF made straight into their nest, a slice at a time. The import session
// adds a PDF's pages one row each and then moves them into a new nest; for a PDF of more than
// kPageNestImportPages pages (whose nest is made closed) the hooks take the pages apart instead
// (stage_page_row): each page gets its row id at once, as add_file_row gives it, but no row. The
// move that follows (claim_staged_pages) lists the nest at once, selected, with its member ids
// as the move would give them, and a worker makes the member rows; the poll then puts them into
// the nest a slice at a time (continue_page_nest_imports: a few hundred rows or
// list_fill_slice_time(), their files asked for as they enter), so that the window answers between
// slices. The list at the end is the one the import made whole before: same rows, ids, order and
// nest.
//
// The file never holds a part of such a nest: while its rows are made the nest is held from the
// saves (runtime/jobs/workspace_session.h), so a kill meanwhile leaves the list as it was before
// the import (the PDF is then dropped again); once whole it is saved as any change is.
// GUI thread, but for the worker that makes the rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/preparation_row.h"
#include "settings/filename_copies.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Beyond this many pages the import session makes a PDF's nest closed; its pages are the ones
// made apart.
inline constexpr std::uint32_t kPageNestImportPages = 500;

// What the imports of one service keep between calls (the program's hooks hold it).
struct PageNestImports;
std::shared_ptr<PageNestImports> make_page_nest_imports();

// The id of the page's row when the page is taken apart (a page of a big PDF while the list nests
// PDF pages); nothing when the row is to be made as usual.
std::optional<std::string> stage_page_row(ProductQtRuntimeService& service, PageNestImports& imports,
                                          const FileImportSpec& spec);
// The move of the staged pages into a new nest, as move_files_to_nest makes it; nothing when
// `ids` are not the staged pages (those are then made as usual rows first, and the move is left
// to the caller).
std::optional<std::vector<std::string>> claim_staged_pages(ProductQtRuntimeService& service,
                                                           PageNestImports& imports,
                                                           const std::vector<std::string>& ids,
                                                           const std::string& name, bool expanded,
                                                           bool refresh_preview);
// Staged pages that no move claimed become usual rows (before any other row is added).
void make_unclaimed_pages(ProductQtRuntimeService& service, PageNestImports& imports);
// One slice of the oldest import; true while rows remain.
bool continue_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports);
// Waits for the workers and puts every row left in its nest.
void finish_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports);
// The import still under way, as the status line names it; empty when none is.
std::string page_nest_import_in_progress(const PageNestImports& imports);

}  // namespace ryn::gui::runtime
