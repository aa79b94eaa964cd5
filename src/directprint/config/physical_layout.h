#pragma once

// The physical head layout of the BSFX object: which heads the printer has, their cell in the
// HardDataFill grid, and every physical channel with its channel-bank place.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/datamgr.h"

namespace ryn::direct_print {

struct PhysicalChannel {
  std::int32_t head_index = -1;
  std::int32_t grid_x = -1;
  std::int32_t grid_y = -1;
  std::int32_t grid_cell = -1;
  std::int32_t channel_number = -1;
  std::int32_t bank_column = -1;
  std::int32_t bank_row = -1;
  std::int32_t flat_channel = -1;
  std::int32_t source_color = -1;
  std::int32_t field_3_value = 0;
  std::int32_t field_12_value = -1;
  std::int32_t adjust_data_row_offset = -1;
  bool odd_grid_row = false;
  // Filled by the live graph. `slot` is the dense slot (the k-th active channel in ascending
  // `flat_channel` order gets k), which is also the HardDataFill provider order.
  std::int32_t slot = -1;
  std::int32_t x_ins = -1;
  std::int32_t y_ins = -1;
  std::int32_t c_ins = -1;
  std::array<std::vector<std::int32_t>, 4> pass_data_rows;
  std::int32_t eclosion_ins = -1;
  std::int32_t group_index = -1;
  std::int32_t group_binding_count = 0;
  std::int32_t channel_binding_count = 0;
  std::int32_t wetting_group = -1;
};

struct PhysicalHeadLayout {
  std::vector<PhysicalChannel> channels;
  std::int32_t harddata_fill_algorithm = -1;
  std::int32_t grid_columns = 0;
  std::int32_t grid_rows = 0;
  std::int32_t grid_cell_count = 0;
};

struct PhysicalLayoutHeaderCandidate {
  std::uint32_t object_id = 0;
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t heads_offset = 0;
  std::uint32_t declared_heads = 0;
};

struct PhysicalLayoutResult {
  std::optional<PhysicalHeadLayout> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

PhysicalLayoutResult read_physical_head_layout(DataMgrBytes blob, std::int32_t selector);
std::vector<PhysicalLayoutHeaderCandidate> scan_physical_layout_headers(DataMgrBytes blob, std::uint64_t from,
                                                                        std::uint64_t to, bool first,
                                                                        std::uint32_t marker_count);

}  // namespace ryn::direct_print
