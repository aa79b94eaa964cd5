#pragma once

// The one way the runtime service removes a preparation row: a nest goes with its members, an
// emptied nest follows its last member, and every per-row state kept under a removed id is
// forgotten. GUI thread; what it costs there grows with the rows only in memory: their cache files
// are deleted on a thread of their own.

#include <string>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Reasons: "successful RIP cleanup", "manual remove", "external source removal",
// "external archive source removal", "startup reconcile source removed". With
// `finalize_sources` the rows' hot-folder sources are finalised before any row is erased.
void remove_preparation_row(ProductQtRuntimeService& service, const std::string& row_id,
                            const std::string& reason, bool finalize_sources);

}  // namespace ryn::gui::runtime
