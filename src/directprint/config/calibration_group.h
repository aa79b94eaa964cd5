#pragma once

// The per-channel head calibration group of the BSFX object, found through the DataMgr
// hierarchies whose members chain through calibration-shaped field lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/datamgr.h"
#include "directprint/config/logical_layout.h"

namespace ryn::direct_print {

struct CalibrationGroup {
  std::int32_t group_id = 0;
  std::string name;
  std::uint64_t object_offset = 0;
  double reference_value = 0.0;
  std::int32_t field_4 = 0;
  std::int32_t field_5 = 0;
  std::int32_t field_8 = 0;
  std::int32_t field_9 = 0;
  std::vector<double> y_positions;
  std::vector<double> x_offsets_left;
  std::vector<double> x_offsets_right;
  std::array<std::optional<std::vector<std::int32_t>>, 4> pass_data;
  bool has_pass_data = false;
  std::vector<std::int32_t> compact_field_16;
};

LayoutResult<CalibrationGroup> read_calibration_group(DataMgrBytes blob, std::int32_t group_id);
std::optional<std::uint64_t> header_payload_offset(DataMgrBytes blob, const DataMgrObjectHeader& header);

}  // namespace ryn::direct_print
