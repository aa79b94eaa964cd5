#pragma once

// Logical layouts of the BSFX object: catalogs of layouts, their process modes (DataProcMode),
// groups and CKLogicalChannel objects, and the flat list of logical bindings of one mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/datamgr.h"

namespace ryn::direct_print {

struct LogicalLayout {
  std::uint32_t object_id = 0;
  std::string name;
  std::uint64_t body_offset = 0;
  std::uint32_t kind = 0;
  DataMgrFieldList root_fields;
  std::uint64_t mode_list_offset = 0;
  std::uint32_t mode_count = 0;
  std::vector<DataMgrFieldList> modes;
  std::uint64_t end_offset = 0;
};

struct LogicalLayoutSelection {
  std::vector<LogicalLayout> layouts;
  std::uint64_t selected_index = 0;
};

struct LogicalBinding {
  std::int32_t physical_head = 0;
  std::int32_t channel = 0;
  std::int32_t x_ins = 0;
  std::int32_t y_ins = 0;
  std::int32_t c_ins = 0;
  std::int32_t eclosion_ins = 0;
  std::int32_t group_index = 0;
  std::int32_t group_binding_count = 0;
  std::int32_t channel_binding_count = 0;
};

struct ProcessModeBindings {
  std::int32_t requested_x_dpi = 0;
  std::int32_t field_1_value = 0;
  std::int32_t x_ins_count = 0;
  std::int32_t y_ins_count = 0;
  std::int32_t c_ins_count = 0;
  std::int32_t base_x_ins_count = 0;
  std::vector<LogicalBinding> bindings;
};

template <typename T>
struct LayoutResult {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

LayoutResult<LogicalLayoutSelection> select_logical_layout(DataMgrBytes blob, std::int32_t selector_id);
LayoutResult<LogicalLayout> read_logical_layout(DataMgrBytes blob, const DataMgrObjectHeader& header);
std::optional<std::uint64_t> read_logical_layout_root(DataMgrBytes blob, const DataMgrObjectHeader& header,
                                                      DataMgrFieldList& root_fields);
LayoutResult<std::uint64_t> walk_logical_groups(DataMgrBytes blob, const DataMgrFieldList& mode);
LayoutResult<ProcessModeBindings> read_process_mode_bindings(DataMgrBytes blob, std::int32_t selector_id,
                                                             std::int32_t data_proc_mode_selector);
// The end of mode `mode_index`'s group walk: the next mode's header must follow at `group_end`, and
// the last mode must end where the layout ends. Returns the error text, or nothing when it fits.
// The layout reader walks the same groups, so on one blob this only fails when the walk and the
// layout disagree; it is kept as its own step so that disagreement is reported, never used.
std::optional<std::string> check_process_mode_end(DataMgrBytes blob, const LogicalLayout& layout, std::size_t mode_index,
                                                  std::uint64_t group_end);

}  // namespace ryn::direct_print
