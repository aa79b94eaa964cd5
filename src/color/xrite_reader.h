#pragma once

// X-Rite XML measurement reader: pairs Target objects (CMYK percentages) with Measurement objects
// (reflectance spectra) and builds the C, M, Y and K single-channel ramps.

#include <string>
#include <string_view>

#include "color/measurement.h"

namespace ryn {

// Reads the file at `path` (UTF-8). Resets `result` first; true exactly when it sets result.ok.
bool parse_rxf_cmyk_curves(const std::string& path, RxfParseResult& result);

// The same reader on content already in memory; `path` only names the source in messages.
bool parse_rxf_cmyk_curves_text(std::string_view content, const std::string& path,
                                RxfParseResult& result);

}  // namespace ryn
