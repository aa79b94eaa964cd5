#pragma once

// The description of a row's original source inside the state text of its processed source:
// the state text changes, and with it the processed source's cache key, whenever the file, its
// page or its pixel size changes.

#include <ostream>
#include <string>

#include "runtime/core/file_preview_meta.h"

namespace ryn::gui::runtime {

// Five lines, each ending in "\n": "original", the source path, the page number of the preview
// metadata, the path's file identity signature, and width "x" height in pixels.
void write_source_description(std::ostream& out, const std::string& source_path,
                              const RuntimeFilePreviewMeta& meta);

}  // namespace ryn::gui::runtime
