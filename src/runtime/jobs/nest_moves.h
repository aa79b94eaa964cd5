#pragma once

// Moving preparation rows into and out of nests, and making a new nest from top-level files.
// A move into a nest renames the moved rows, so every per-row store, the hot-folder auto-RIP
// intents and the selection follow in the same step; nothing moves while a RIP holds a row or
// either nest. GUI thread.

#include <cstddef>
#include <string>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Into the nest `target` when it is an existing nest row, else the nest files among `ids` out of
// their nests. Saves the hot-folder runtime state after a move into a nest (the workspace file
// follows at the next poll, runtime/jobs/workspace_session.h).
qtui::CommandResult move_preparation_items(ProductQtRuntimeService& service,
                                           const std::vector<std::string>& ids,
                                           const std::string& target);

// A new nest of the top-level "file" rows among `ids`, members in the order of `ids`, placed
// after the existing nests. An empty `name` takes the next reserved GangSheet name. Returns the
// member ids; empty when no nest was made (then nothing changed, `next_id` included).
std::vector<std::string> move_files_to_nest(ProductQtRuntimeService& service,
                                            const std::vector<std::string>& ids,
                                            const std::string& name, bool expanded,
                                            bool refresh_preview);

// What a new nest is made of, for move_files_to_nest and the nests whose members are made apart
// (runtime/wiring/page_nest_import.h):
// the layout mode it takes (the list's default nest mode, else "box");
std::string new_nest_mode(const ProductQtRuntimeService& service);
// its own row;
qtui::PreparationRow new_nest_row(const std::string& id, const std::string& name, const std::string& mode,
                                  bool expanded);
// where it goes in the list: after the nests and their members, before the first top-level file
// (the list's order normalised first);
std::size_t new_nest_place(std::vector<qtui::PreparationRow>& rows);
// and a file row made one of its members, the id left to the caller. Pure: any thread.
void make_nest_member(qtui::PreparationRow& row, const std::string& nest_id, const std::string& mode);

}  // namespace ryn::gui::runtime
