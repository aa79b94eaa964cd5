#pragma once

// The members of a big new nest made straight into it, a slice at a time: the pages of a big
// PDF, the files of a big folder or archive imported to a nest. The import session adds such
// members one row each and then moves them into a new nest; for a nest of more than
// kNestMembersAddedOneByOne members (made closed) the hooks take them whole instead (the session's
// add_nest_whole): the import's step on the window thread lists the nest at once, closed and
// selected, with no member, and takes the numbers of its member ids as the rows made one each and
// moved would have them; a worker makes the member rows (their specs, titles and ids included);
// the poll then puts them into the nest a slice at a time (continue_page_nest_imports: a few
// hundred rows or list_fill_slice_time(), their files asked for as they enter), so that the
// window answers between slices. Nothing of that step grows with the members. The list at the
// end is the one the import made whole before: same rows, ids, order and nest.
//
// The hot folder's intake takes such a nest the same way and follows the import
// (follow_page_nest_import): it marks each slice's members as they enter, and counts the
// import and queues its nest for auto RIP once it is whole.
//
// The file never holds a part of such a nest: while its rows are made the nest is held from the
// saves (runtime/jobs/workspace_session.h), so a kill meanwhile leaves the list as it was before
// the import (the hot folder's sources are then taken again); once whole it is saved as any
// change is. GUI thread, but for the worker that makes the rows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/runtime_service_hooks.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// What the imports of one service keep between calls (the program's hooks hold it).
struct PageNestImports;
std::shared_ptr<PageNestImports> make_page_nest_imports();

// The members into a new nest named `title`, as the session's add_nest_whole asks: the rows it is
// going to add (one a member), or 0 for kNestMembersAddedOneByOne members or fewer (they are then
// added one row each). The id counter must already count the rows a restore still brings
// (take_workspace_restore_ids).
std::size_t start_nest_import(ProductQtRuntimeService& service, PageNestImports& imports, NewNestMembers members,
                              const std::string& title);
// One slice of the oldest import; true while rows remain.
bool continue_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports);
// Waits for the workers and puts every row left in its nest; a followed import is left to the
// poll (its nest stays out of the saves until whole).
void finish_page_nest_imports(ProductQtRuntimeService& service, PageNestImports& imports);
// The import of the nest `nest_id`, still under way, is followed (runtime_service_hooks.h): false
// when no import makes its members.
bool follow_page_nest_import(PageNestImports& imports, const std::string& nest_id, PageNestFollower follower);
// The nests of followed imports, still listed, whose members are not all put in yet, each with
// every source its members still to come hold (as the follower names them).
std::vector<std::pair<std::string, HotFolderReadyFile>> followed_page_nest_sources(ProductQtRuntimeService& service,
                                                                                   const PageNestImports& imports);
// The members of the import still under way, as the status line names them ("the pages of
// <title>", "the files of <title>"); empty when none is.
std::string page_nest_import_in_progress(const PageNestImports& imports);

}  // namespace ryn::gui::runtime
