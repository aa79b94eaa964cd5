#pragma once

// Moving preparation rows into and out of nests, and making a new nest from top-level files.
// A move into a nest renames the moved rows, so every per-row store, the hot-folder auto-RIP
// intents and the selection follow in the same step; nothing moves while a RIP holds a row or
// either nest. GUI thread.

#include <string>
#include <vector>

#include "input/import/import_session.h"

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

}  // namespace ryn::gui::runtime
