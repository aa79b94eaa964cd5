#pragma once

// The one walk over a staged payload that the apply's passes and the signature policy share:
// every regular file below the root (links are not followed), in enumeration order. A step that
// fails (starting the walk, advancing it, or reading an entry's type) ends the walk with its
// error, so each caller reports it as a failure of its own pass.

#include <filesystem>
#include <functional>
#include <system_error>

namespace ryn::updater {

// Calls `visit` for each regular file until it returns false. The error of the first failed
// step; empty when the walk ran to its end or `visit` stopped it.
std::error_code walk_payload_files(const std::filesystem::path& root,
                                   const std::function<bool(const std::filesystem::path&)>& visit);

// Test seam: asked before each entry is looked at; a non-empty answer stands for a failed step
// there. Empty restores the plain walk.
void set_payload_walk_fault_for_testing(
    std::function<std::error_code(const std::filesystem::path& entry)> fault);

}  // namespace ryn::updater
