#pragma once

// Print modes grouped by resolution, the named resolution-DPI list and the speed modes of the
// BSFX object. Lists are found by the shape of their elements and anchored to the DataMgr list
// header in front of the first element.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/datamgr.h"
#include "directprint/config/logical_layout.h"

namespace ryn::direct_print {

struct PrintModeEntry {
  std::int32_t pass_count = 0;
  std::optional<std::vector<int>> logical_layout_map;
};

struct PrintModeResolution {
  std::int32_t x_dpi = 0;
  std::int32_t y_dpi = 0;
  std::vector<PrintModeEntry> modes;
  std::uint64_t end_offset = 0;
};

struct PrintModeCandidate {
  std::uint64_t list_offset = 0;
  std::uint64_t index_in_list = 0;
  PrintModeResolution resolution;
};

struct PrintModeSelection {
  std::int32_t data_proc_mode_selector = 0;
  std::int32_t print_mode_index = 0;
  std::int32_t pass_count = 0;
  std::int32_t x_dpi = 0;
  std::int32_t y_dpi = 0;
};

struct NamedResolutionDpi {
  std::int32_t internal_mode = 0;
  std::int32_t dpi = 0;
  std::string name;
};

LayoutResult<PrintModeSelection> select_live_print_mode(DataMgrBytes blob, std::int32_t layout_selector,
                                                        std::int32_t required_x_dpi, std::int32_t required_y_dpi,
                                                        const std::vector<int>& print_mode_by_resolution);
LayoutResult<PrintModeResolution> read_print_mode_resolution(DataMgrBytes blob, const DataMgrFieldList& resolution);
LayoutResult<PrintModeSelection> pick_print_mode_in_family(const std::vector<int>& print_mode_by_resolution,
                                                           std::uint64_t layout_index, const PrintModeCandidate& candidate);
LayoutResult<std::vector<NamedResolutionDpi>> read_named_resolution_dpi_list(DataMgrBytes blob);
LayoutResult<std::int32_t> count_live_speed_modes(DataMgrBytes blob);

}  // namespace ryn::direct_print
