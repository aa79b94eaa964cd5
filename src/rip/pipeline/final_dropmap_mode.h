#pragma once

// The final drop-map pipelines a sheet can run with. The sheet pipeline records the planned and
// the resolved mode in its run profile.

#include <cstdint>

namespace ryn {

enum class FinalDropMapPipelineMode : std::uint8_t {
  LegacyFullSheet = 0,
  PrintLockedReferenceNoReuse = 1,
  PrintLockedHybridReuse = 2,
};

// "PrintLockedReferenceNoReuse", "PrintLockedHybridReuse"; "LegacyFullSheet" for any other value.
inline const char* final_dropmap_pipeline_mode_name(FinalDropMapPipelineMode mode) {
  switch (mode) {
    case FinalDropMapPipelineMode::PrintLockedReferenceNoReuse:
      return "PrintLockedReferenceNoReuse";
    case FinalDropMapPipelineMode::PrintLockedHybridReuse:
      return "PrintLockedHybridReuse";
    default:
      return "LegacyFullSheet";
  }
}

}  // namespace ryn
