#pragma once

// A printer-controller configuration described in plain terms, built into a read blob and a
// configuration read reply with the offset of every structure, and the standard synthetic printer
// that matches the synthetic Direct Print profile (tests/data/direct_print_profiles/synthetic_dtf.json).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directprint/support/config_blob_builder.h"

namespace qelvo_test::dpcfg {

struct PhysicalChannelDesc {
  std::uint16_t source_color = 0;    // field 0
  std::uint16_t channel_number = 0;  // field 1
  std::uint16_t bank_column = 0;     // field 2
  std::uint16_t nozzle_count = 256;  // field 3
  std::uint8_t drop_code_map = 57;   // field 12
  std::int32_t bank_row = 0;         // field 13
  std::optional<std::uint8_t> field_14;           // 15-field form (with field 15: 16 fields)
  std::optional<std::uint8_t> adjust_row_offset;  // field 15; needs field 14
};

struct PhysicalHeadDesc {
  std::string name;
  std::int32_t algorithm = 0;  // field 0 (HardDataFill algorithm code)
  std::int32_t grid_x = 0;     // field 1
  std::int32_t grid_y = 0;     // field 2
  bool long_form = true;       // (0,4)(1,4)(2,4)(3,128)(4,1) or (0,4)(1,4)(2,4)
  std::vector<PhysicalChannelDesc> channels;
  std::optional<std::uint32_t> declared_channels;  // fault: a count other than channels.size()
};

struct PhysicalLayoutDesc {
  std::uint16_t object_id = 0;
  std::string name;
  std::uint16_t stride = 8;  // marker field 2
  std::uint8_t marker_field_3 = 0;
  std::vector<PhysicalHeadDesc> heads;
  std::optional<std::uint32_t> declared_heads;  // fault: a count other than heads.size()
};

struct LogicalChannelDesc {
  std::uint16_t object_id = 0;
  std::string name;
  bool bound = false;  // kind 1 with a binding envelope, else kind 0
  std::int32_t x_ins = 0, y_ins = 0, field_2 = 0, c_ins = 0;
  std::uint16_t physical_head = 0;
  std::vector<std::uint32_t> channels;  // direct: exactly one (field 5); bound: the bindings
  std::optional<std::uint8_t> eclosion_ins;  // bound only: field 10
};

struct LogicalGroupDesc {
  std::uint16_t object_id = 0;
  std::string name;
  std::vector<LogicalChannelDesc> channels;
};

struct ProcessModeDesc {
  std::uint16_t object_id = 0;
  std::string name;
  std::uint16_t x_dpi = 0;    // field 0
  std::uint16_t field_1 = 0;  // field 1
  std::uint8_t field_2 = 0;
  std::uint8_t c_ins_count = 1, y_ins_count = 1, x_ins_count = 1;  // fields 3, 4, 5
  std::uint16_t field_6 = 0;
  std::vector<LogicalGroupDesc> groups;
};

struct LogicalLayoutDesc {
  std::uint16_t object_id = 0;
  std::string name;
  std::uint32_t kind = 0;  // 0: field-list root; 1: enveloped root
  std::uint16_t root_field_0 = 0;
  std::uint16_t root_field_1 = 1;
  std::vector<std::vector<Field>> kind1_sub_objects;  // field lists of the kind-1 root's sub-objects
  std::vector<ProcessModeDesc> modes;
};

struct PrintModeDesc {
  std::int32_t pass_count = 1;                          // field 0
  std::optional<std::vector<std::uint8_t>> layout_map;  // field 9 (uint8 array)
};

struct ResolutionDesc {
  std::uint16_t x_dpi = 0, y_dpi = 0;
  std::vector<PrintModeDesc> modes;
};

struct NamedDpiDesc {
  std::uint16_t internal_mode = 0;
  std::uint16_t dpi = 0;
  std::optional<std::string> name;  // default: decimal dpi + "DPI"
};

// One calibration group in the metric shape (fields 6 and 7 float32 arrays) or the legacy shape
// (fields 3, 6 and 7 int16 arrays).
struct CalibrationGroupDesc {
  std::uint16_t object_id = 0;
  std::string name;
  bool metric = true;
  double reference_value = 0.0;  // (0, 0x08)
  std::int16_t field_4 = 0, field_5 = 0, field_8 = 0, field_9 = 0;  // metric shape: int16 scalars
  std::vector<float> y_positions, x_offsets_left, x_offsets_right;  // legacy: written as int16
  std::optional<std::array<std::vector<std::int8_t>, 4>> pass_data;  // fields 12..15 (0x80)
  std::optional<std::vector<std::int8_t>> field_16;                  // (16, 0x80)
};

// A DataMgr hierarchy: a list whose members are calibration groups (indices into
// PrinterDescription::calibration_groups), each header followed by the group's field list.
struct CalibrationHierarchyDesc {
  std::vector<std::size_t> members;
};

// Bytes a test supplies (another controller object, say), written under `label`: right after the
// structure labelled `after`, or, when `after` is empty, after the DataMgr objects and before the
// XTFX tree.
struct RawSection {
  std::string label;
  Bytes bytes;
  std::string after;
};

struct PrinterDescription {
  // Serializer header (H bytes) shared by the BSFX and XTFX objects.
  Bytes serializer_header;
  std::vector<PhysicalLayoutDesc> physical_layouts;  // one segment per layout, each closed by its marker
  std::vector<LogicalLayoutDesc> logical_catalog;
  std::vector<ResolutionDesc> resolutions;  // one resolution list
  std::vector<NamedDpiDesc> named_dpis;
  std::vector<double> speed_modes;  // object identifiers 0, 1, ...
  std::vector<CalibrationGroupDesc> calibration_groups;
  std::vector<CalibrationHierarchyDesc> calibration_hierarchies;
  std::vector<RawSection> raw_bsfx_sections;
  // Field lists written in place of the generated ones, by label (for example
  // "logical_layout[0].mode[0].fields"): a missing, repeated or mis-typed field. The generated lists
  // come from the *_fields helpers below.
  std::map<std::string, std::vector<Field>> field_list_overrides;
  std::array<std::string, 3> xtfx_root_strings{"PrintExp", "Firmware", "Parameters"};
  std::vector<XpvNode> xpv_nodes;
  // Reply envelope.
  ReplyEnvelope envelope;
  std::uint16_t signature_vids[2] = {0, 0};
  std::uint16_t blob_vid = 0;
  std::uint16_t scalar_value_type = 1;
  std::uint16_t blob_value_type = 5;
  std::array<Bytes, 2> signatures;
};

struct BuiltConfiguration {
  Bytes blob;                          // the read blob
  std::map<std::string, Span> spans;   // every structure by label, offsets in the blob
  std::uint64_t xtfx_offset = 0;       // where the XTFX tree root starts
  Bytes reply_payload;                 // inner message carrying the signatures and the blob
  std::uint64_t blob_offset_in_reply = 0;
};

// Builds the blob: serializer header, physical layouts with their markers, the logical-layout
// catalog, the resolution list, the named resolution-DPI list, the speed modes, the calibration
// hierarchies, the raw sections, the XTFX tree root and the XPV nodes, in this order.
BuiltConfiguration build_configuration(const PrinterDescription& description);

// The reply payload for a blob (signatures first, then the blob record).
Bytes build_reply_payload(const PrinterDescription& description, const Bytes& blob,
                          std::uint64_t* blob_offset = nullptr);

// Field lists of single objects, for tests that compose their own blobs.
std::vector<Field> physical_channel_fields(const PhysicalChannelDesc& channel);
std::vector<Field> physical_head_fields(const PhysicalHeadDesc& head);
std::vector<Field> logical_channel_fields(const LogicalChannelDesc& channel);
std::vector<Field> process_mode_fields(const ProcessModeDesc& mode);
std::vector<Field> calibration_group_fields(const CalibrationGroupDesc& group);

// The standard synthetic printer: two heads of eight channels of 256 nozzles, HardDataFill 0x11,
// CMYK plus white, one 720 x 1800 dpi six-pass mode, metric calibration with PassData, the
// identity fields, and every XPV field the synthetic profile binds.
PrinterDescription standard_synthetic_printer();

// The standard printer in the four-lane layouts of the normal nozzle mapper: head 0 carries the
// process colours in mirrored pairs (channels c and 7 - c: C, M, Y, K, K, Y, M, C), head 1 four
// white logical groups of mirrored pairs. Everything else as the standard printer.
PrinterDescription four_lane_synthetic_printer();

// The values of the standard printer that tests compare against.
namespace standard {
inline constexpr std::int32_t kPhysicalLayoutId = 1;
inline constexpr std::int32_t kLogicalLayoutId = 1;
inline constexpr std::int32_t kCalibrationGroupId = 3;
inline constexpr std::int32_t kHardDataFill = 0x11;
inline constexpr std::uint32_t kCommandId = 0x01020304;
inline constexpr std::size_t kHeaderBytes = 16;
}  // namespace standard

}  // namespace qelvo_test::dpcfg
