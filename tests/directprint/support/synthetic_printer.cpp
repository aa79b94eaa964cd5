#include "directprint/support/synthetic_printer.h"

#include <algorithm>
#include <stdexcept>

namespace qelvo_test::dpcfg {

namespace {

// A header as a list element: the first element carries the list's count, later ones zero.
Bytes element_header(std::size_t index, std::size_t count, std::uint16_t id, const std::string& name,
                     std::uint32_t kind) {
  return object_header(index == 0 ? static_cast<std::uint32_t>(count) : 0, id, name, kind);
}

// The header without its 4-byte prefix (the list count was already written in front of it).
Bytes header_tail(std::uint16_t id, const std::string& name, std::uint32_t kind) {
  Bytes h = object_header(0, id, name, kind);
  return Bytes(h.begin() + 4, h.end());
}

std::string idx(const std::string& base, std::size_t i) { return base + "[" + std::to_string(i) + "]"; }

}  // namespace

std::vector<Field> physical_channel_fields(const PhysicalChannelDesc& c) {
  std::vector<Field> f{u16_field(0, c.source_color), u16_field(1, c.channel_number), u16_field(2, c.bank_column),
                       u16_field(3, c.nozzle_count), u16_field(4, 0), u16_field(5, 0), i32_field(6, 0),
                       i32_field(7, 0), i32_field(8, 0), i32_field(9, 0), u8_field(10, 0), u8_field(11, 0),
                       u8_field(12, c.drop_code_map), i32_field(13, c.bank_row)};
  if (c.field_14 || c.adjust_row_offset) f.push_back(u8_field(14, c.field_14.value_or(0)));
  if (c.adjust_row_offset) f.push_back(u8_field(15, *c.adjust_row_offset));
  return f;
}

std::vector<Field> physical_head_fields(const PhysicalHeadDesc& h) {
  std::vector<Field> f{i32_field(0, h.algorithm), i32_field(1, h.grid_x), i32_field(2, h.grid_y)};
  if (h.long_form) {
    f.push_back(Field{3, 128, 0, {}});
    f.push_back(u8_field(4, 0));
  }
  return f;
}

std::vector<Field> logical_channel_fields(const LogicalChannelDesc& c) {
  std::vector<Field> f{i32_field(0, c.x_ins, 6), i32_field(1, c.y_ins, 6), i32_field(2, c.field_2, 6),
                       i32_field(3, c.c_ins, 6), u16_field(4, c.physical_head)};
  f.push_back(u16_field(5, c.bound || c.channels.empty() ? 0 : static_cast<std::uint16_t>(c.channels.front())));
  f.push_back(u8_field(6, 0));
  f.push_back(u8_field(7, 0));
  if (c.bound) {
    f.push_back(u8_field(8, 0));
    f.push_back(u8_field(9, 0));
    if (c.eclosion_ins) f.push_back(u8_field(10, *c.eclosion_ins));
  }
  return f;
}

std::vector<Field> process_mode_fields(const ProcessModeDesc& m) {
  return {u16_field(0, m.x_dpi),       u16_field(1, m.field_1),     u8_field(2, m.field_2),
          u8_field(3, m.c_ins_count), u8_field(4, m.y_ins_count), u8_field(5, m.x_ins_count),
          u16_field(6, m.field_6)};
}

std::vector<Field> calibration_group_fields(const CalibrationGroupDesc& g) {
  std::vector<Field> f{f64_field(0, g.reference_value)};
  auto numbers = [&](std::uint8_t id, const std::vector<float>& v) {
    if (g.metric) return f32_array_field(id, v);
    std::vector<std::int16_t> w;
    for (float x : v) w.push_back(static_cast<std::int16_t>(x));
    return i16_array_field(id, w);
  };
  f.push_back(numbers(3, g.y_positions));
  if (g.metric) {
    f.push_back(i16_field(4, g.field_4));
    f.push_back(i16_field(5, g.field_5));
  }
  f.push_back(numbers(6, g.x_offsets_left));
  f.push_back(numbers(7, g.x_offsets_right));
  if (g.metric) {
    f.push_back(i16_field(8, g.field_8));
    f.push_back(i16_field(9, g.field_9));
  }
  if (g.pass_data)
    for (std::uint8_t k = 0; k < 4; ++k) f.push_back(i8_array_field(static_cast<std::uint8_t>(12 + k), (*g.pass_data)[k]));
  if (g.field_16) f.push_back(i8_array_field(16, *g.field_16));
  return f;
}

Bytes build_reply_payload(const PrinterDescription& d, const Bytes& blob, std::uint64_t* blob_offset) {
  std::vector<ReplyRecord> records;
  for (int i = 0; i < 2; ++i) records.push_back(ReplyRecord{d.signature_vids[i], d.scalar_value_type, 1, d.signatures[i]});
  records.push_back(ReplyRecord{d.blob_vid, d.blob_value_type, static_cast<std::uint32_t>(blob.size()), blob});
  if (blob_offset != nullptr) {
    std::uint64_t at = 16;
    for (int i = 0; i < 2; ++i) at += 8 + d.signatures[i].size();
    *blob_offset = at + 8;
  }
  return inner_message(d.envelope, records);
}

namespace {

// Writes labelled structures, honours the description's field-list overrides and places the raw
// sections that follow a label.
class DescribedWriter {
 public:
  explicit DescribedWriter(const PrinterDescription& d) : d_(d) {}

  std::uint64_t add(const std::string& label, const Bytes& bytes) {
    const std::uint64_t at = w_.add(label, bytes);
    for (const RawSection& raw : d_.raw_bsfx_sections)
      if (raw.after == label) add(raw.label, raw.bytes);
    return at;
  }
  std::uint64_t add_fields(const std::string& label, const std::vector<Field>& fields) {
    const auto it = d_.field_list_overrides.find(label);
    return add(label, field_list(it == d_.field_list_overrides.end() ? fields : it->second));
  }
  const BlobWriter& writer() const { return w_; }

 private:
  const PrinterDescription& d_;
  BlobWriter w_;
};

}  // namespace

BuiltConfiguration build_configuration(const PrinterDescription& d) {
  DescribedWriter w(d);
  w.add("serializer_header", d.serializer_header);

  // Physical layouts: one segment each, closed by its marker.
  for (std::size_t li = 0; li < d.physical_layouts.size(); ++li) {
    const PhysicalLayoutDesc& L = d.physical_layouts[li];
    const std::string base = idx("physical_layout", li);
    const std::uint32_t prefix = li == 0 ? static_cast<std::uint32_t>(d.physical_layouts.size()) : 0;
    w.add(base + ".header",
          physical_layout_header(prefix, L.object_id, L.name, L.declared_heads.value_or(static_cast<std::uint32_t>(L.heads.size()))));
    for (std::size_t hi = 0; hi < L.heads.size(); ++hi) {
      const PhysicalHeadDesc& H = L.heads[hi];
      const std::string hb = base + idx(".head", hi);
      w.add(hb + ".object", hi == 0 ? header_tail(static_cast<std::uint16_t>(hi), H.name, 0)
                                    : object_header(0, static_cast<std::uint16_t>(hi), H.name, 0));
      w.add_fields(hb + ".fields", std::vector<Field>(physical_head_fields(H)));
      Bytes count;
      put_u32le(count, H.declared_channels.value_or(static_cast<std::uint32_t>(H.channels.size())));
      w.add(hb + ".channel_count", count);
      for (std::size_t ci = 0; ci < H.channels.size(); ++ci) {
        const std::string cb = hb + idx(".channel", ci);
        const std::string cname = "CH" + std::to_string(H.channels[ci].channel_number);
        w.add(cb + ".object", ci == 0 ? header_tail(static_cast<std::uint16_t>(ci), cname, 0)
                                      : object_header(0, static_cast<std::uint16_t>(ci), cname, 0));
        w.add_fields(cb + ".fields", std::vector<Field>(physical_channel_fields(H.channels[ci])));
      }
    }
    w.add(base + ".marker", layout_marker(0, 0, L.stride, L.marker_field_3));
  }

  // Logical-layout catalog.
  const std::size_t n_layouts = d.logical_catalog.size();
  for (std::size_t li = 0; li < n_layouts; ++li) {
    const LogicalLayoutDesc& L = d.logical_catalog[li];
    const std::string base = idx("logical_layout", li);
    w.add(base + ".header", element_header(li, n_layouts, L.object_id, L.name, L.kind));
    if (L.kind == 1) {
      Bytes env;
      put_u32le(env, 0);
      put_u16le(env, 0);
      put_u8(env, static_cast<std::uint8_t>(L.name.size()));
      append(env, text_bytes(L.name));
      put_u32le(env, 0);
      if (L.kind1_sub_objects.empty()) put_u32le(env, 0);
      w.add(base + ".root_envelope", env);
      for (std::size_t s = 0; s < L.kind1_sub_objects.size(); ++s) {
        w.add(base + idx(".sub_object", s),
              element_header(s, L.kind1_sub_objects.size(), static_cast<std::uint16_t>(s), "S" + std::to_string(s), 0));
        w.add_fields(base + idx(".sub_object", s) + ".fields", std::vector<Field>(L.kind1_sub_objects[s]));
      }
      if (!L.kind1_sub_objects.empty()) w.add(base + ".sub_objects_end", Bytes(4, 0));
    }
    w.add_fields(base + ".root", std::vector<Field>({u16_field(0, L.root_field_0), u16_field(1, L.root_field_1)}));
    for (std::size_t mi = 0; mi < L.modes.size(); ++mi) {
      const ProcessModeDesc& M = L.modes[mi];
      const std::string mb = base + idx(".mode", mi);
      w.add(mb + ".header", element_header(mi, L.modes.size(), M.object_id, M.name, 0));
      w.add_fields(mb + ".fields", std::vector<Field>(process_mode_fields(M)));
      for (std::size_t gi = 0; gi < M.groups.size(); ++gi) {
        const LogicalGroupDesc& G = M.groups[gi];
        const std::string gb = mb + idx(".group", gi);
        w.add(gb + ".header", element_header(gi, M.groups.size(), G.object_id, G.name, 0));
        w.add(gb + ".zero", Bytes(4, 0));
        for (std::size_t ci = 0; ci < G.channels.size(); ++ci) {
          const LogicalChannelDesc& C = G.channels[ci];
          const std::string cb = gb + idx(".channel", ci);
          w.add(cb + ".header", element_header(ci, G.channels.size(), C.object_id, C.name, C.bound ? 1 : 0));
          if (C.bound) w.add(cb + ".envelope", bound_channel_envelope(C.channels));
          w.add_fields(cb + ".fields", std::vector<Field>(logical_channel_fields(C)));
        }
      }
    }
  }

  // Resolution list with its print modes.
  for (std::size_t ri = 0; ri < d.resolutions.size(); ++ri) {
    const ResolutionDesc& R = d.resolutions[ri];
    const std::string base = idx("resolution", ri);
    w.add(base + ".header", element_header(ri, d.resolutions.size(), static_cast<std::uint16_t>(ri),
                                           std::to_string(R.x_dpi) + "x" + std::to_string(R.y_dpi), 0));
    w.add_fields(base + ".fields", std::vector<Field>({u16_field(0, R.x_dpi), u16_field(1, R.y_dpi), u8_field(2, 0), u8_field(3, 0),
                                        u8_field(4, 0)}));
    for (std::size_t mi = 0; mi < R.modes.size(); ++mi) {
      const PrintModeDesc& M = R.modes[mi];
      w.add(base + idx(".mode", mi) + ".header",
            element_header(mi, R.modes.size(), static_cast<std::uint16_t>(mi), "Mode" + std::to_string(mi), 0));
      std::vector<Field> f{i32_field(0, M.pass_count)};
      if (M.layout_map) f.push_back(u8_array_field(9, *M.layout_map));
      w.add_fields(base + idx(".mode", mi) + ".fields", std::vector<Field>(f));
    }
  }

  // Named resolution-DPI list.
  for (std::size_t i = 0; i < d.named_dpis.size(); ++i) {
    const NamedDpiDesc& N = d.named_dpis[i];
    w.add(idx("named_dpi", i) + ".header",
          element_header(i, d.named_dpis.size(), static_cast<std::uint16_t>(i),
                         N.name.value_or(std::to_string(N.dpi) + "DPI"), 0));
    w.add_fields(idx("named_dpi", i) + ".fields", std::vector<Field>({u16_field(0, N.internal_mode), u16_field(1, N.dpi)}));
  }

  // Speed modes.
  for (std::size_t i = 0; i < d.speed_modes.size(); ++i) {
    w.add(idx("speed_mode", i) + ".header", element_header(i, d.speed_modes.size(), static_cast<std::uint16_t>(i),
                                                           "Speed" + std::to_string(i), 0));
    w.add_fields(idx("speed_mode", i) + ".fields", std::vector<Field>({f64_field(0, d.speed_modes[i])}));
  }

  // Calibration hierarchies.
  for (std::size_t hi = 0; hi < d.calibration_hierarchies.size(); ++hi) {
    const auto& members = d.calibration_hierarchies[hi].members;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const CalibrationGroupDesc& G = d.calibration_groups.at(members[m]);
      const std::string base = idx("calibration_hierarchy", hi) + idx(".member", m);
      w.add(base + ".header", element_header(m, members.size(), G.object_id, G.name, 0));
      w.add_fields(base + ".fields", std::vector<Field>(calibration_group_fields(G)));
    }
  }

  for (const RawSection& raw : d.raw_bsfx_sections)
    if (raw.after.empty()) w.add(raw.label, raw.bytes);

  BuiltConfiguration built;
  built.xtfx_offset =
      w.add("xtfx_root", xtfx_tree_root(d.xtfx_root_strings[0], d.xtfx_root_strings[1], d.xtfx_root_strings[2]));
  for (const XpvNode& node : d.xpv_nodes) w.add("xpv:" + node.name, xpv_node_bytes(node));

  built.blob = w.writer().bytes();
  built.spans = w.writer().spans();
  built.reply_payload = build_reply_payload(d, built.blob, &built.blob_offset_in_reply);
  return built;
}

PrinterDescription standard_synthetic_printer() {
  PrinterDescription d;
  d.serializer_header = {'B', 'S', 'F', 'X', 0, 0, 0, 1, 0, 0, 0, 0x12, 0, 0, 0, 0};

  // Physical layout 1: head 0 carries K, C, M, Y (two channels each), head 1 eight white channels.
  PhysicalLayoutDesc phys;
  phys.object_id = standard::kPhysicalLayoutId;
  phys.name = "TwoHeads";
  phys.stride = 8;
  for (int h = 0; h < 2; ++h) {
    PhysicalHeadDesc head;
    head.name = "Head" + std::to_string(h);
    head.algorithm = standard::kHardDataFill;
    head.grid_x = h;
    head.grid_y = 0;
    for (int c = 0; c < 8; ++c) {
      PhysicalChannelDesc ch;
      ch.source_color = static_cast<std::uint16_t>(h == 0 ? c / 2 : 4);  // K C M Y, then W
      ch.channel_number = static_cast<std::uint16_t>(c);
      ch.bank_column = static_cast<std::uint16_t>(c);
      ch.bank_row = h;
      ch.nozzle_count = 256;
      ch.drop_code_map = 57;
      if (h == 1) {
        ch.field_14 = 0;
        ch.adjust_row_offset = static_cast<std::uint8_t>(c % 2);
      }
      head.channels.push_back(ch);
    }
    phys.heads.push_back(head);
  }
  d.physical_layouts.push_back(phys);

  // Logical layout 1 with one process mode: four colour groups of two direct channels on head 0
  // and one white group whose bound channel takes all of head 1. One XIns bank: the mode's family
  // stride (its Y scale, 1) must be a multiple of the XIns count for the job encoder's Y registration.
  LogicalLayoutDesc logical;
  logical.object_id = standard::kLogicalLayoutId;
  logical.name = "CMYKW";
  logical.root_field_0 = 0;
  logical.root_field_1 = 1;
  ProcessModeDesc mode;
  mode.object_id = 0;
  mode.name = "DataProcMode0";
  mode.x_dpi = 720;
  mode.field_1 = 1800;
  mode.c_ins_count = 5;
  mode.y_ins_count = 1;
  mode.x_ins_count = 1;
  const char* colour_names[] = {"K", "C", "M", "Y"};
  for (int g = 0; g < 4; ++g) {
    LogicalGroupDesc group;
    group.object_id = static_cast<std::uint16_t>(g);
    group.name = colour_names[g];
    for (int x = 0; x < 2; ++x) {
      LogicalChannelDesc ch;
      ch.object_id = static_cast<std::uint16_t>(x);
      ch.name = std::string(colour_names[g]) + std::to_string(x);
      ch.x_ins = 0;
      ch.y_ins = 0;
      ch.c_ins = g;
      ch.physical_head = 0;
      ch.channels = {static_cast<std::uint32_t>(2 * g + x)};
      group.channels.push_back(ch);
    }
    mode.groups.push_back(group);
  }
  LogicalGroupDesc white;
  white.object_id = 4;
  white.name = "W";
  LogicalChannelDesc wch;
  wch.object_id = 0;
  wch.name = "W0";
  wch.bound = true;
  wch.c_ins = 4;
  wch.physical_head = 1;
  wch.channels = {0, 1, 2, 3, 4, 5, 6, 7};
  wch.eclosion_ins = 1;
  white.channels.push_back(wch);
  mode.groups.push_back(white);
  logical.modes.push_back(mode);
  d.logical_catalog.push_back(logical);

  // One resolution, 720 x 1800, one six-pass print mode using DataProcMode 0 with layout 1.
  d.resolutions.push_back(ResolutionDesc{720, 1800, {PrintModeDesc{6, std::vector<std::uint8_t>{0}}}});
  d.named_dpis = {NamedDpiDesc{0, 720, std::nullopt}, NamedDpiDesc{1, 1800, std::nullopt}};
  d.speed_modes = {1.0, 2.0, 3.0};

  // Calibration: group 2 (a neighbour) and group 3 (the selected one), both metric, one hierarchy.
  // Shapes for the live graph: C = 16 channels, S = 3 speeds, one wave, M = 4 materials (the
  // material is the group id, 3) and P = 6 PassData phases. Offset entry k of group 3 is k % 16 on
  // the left and -(k % 16) on the right; PassData family f at index k is 16 f + the phase of k.
  // Y positions mirror within a head (channel c and 7 - c lie level), so the symmetric white pairs
  // resolve one Y registration.
  constexpr int kChannels = 16, kSpeeds = 3, kMaterials = 4, kPhases = 6;
  for (std::uint16_t id : {std::uint16_t{2}, std::uint16_t{3}}) {
    CalibrationGroupDesc g;
    g.object_id = id;
    g.name = "Calib" + std::to_string(id);
    g.metric = true;
    g.reference_value = 100.0;
    g.field_4 = 1;
    g.field_5 = 2;
    g.field_8 = 3;
    g.field_9 = 4;
    for (int c = 0; c < kChannels; ++c) g.y_positions.push_back(static_cast<float>(std::min(c % 8, 7 - c % 8)));
    for (int k = 0; k < kMaterials * kSpeeds * kChannels; ++k) {
      g.x_offsets_left.push_back(static_cast<float>(id == 3 ? k % kChannels : 0));
      g.x_offsets_right.push_back(static_cast<float>(id == 3 ? -(k % kChannels) : 0));
    }
    std::array<std::vector<std::int8_t>, 4> pass;
    for (int f = 0; f < 4; ++f)
      for (int k = 0; k < kChannels * kSpeeds * kPhases; ++k)
        pass[f].push_back(static_cast<std::int8_t>(16 * f + (k / kChannels) % kPhases));
    g.pass_data = pass;
    g.field_16 = std::vector<std::int8_t>{0, 1};
    d.calibration_groups.push_back(g);
  }
  d.calibration_hierarchies.push_back(CalibrationHierarchyDesc{{0, 1}});

  // XPV fields: the fingerprint, the live geometry and media feed, the live-bound settings and
  // the identity fields.
  auto padded = [](const std::string& s, std::size_t n) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.resize(n, 0);
    return v;
  };
  // Channel bases of 10 dots per calibration channel; head distances of 0 and 100 dots in the row
  // of material 3 and physical layout 1 ((3 x 2 + 1) x 2 head-distance columns), 0 elsewhere.
  std::vector<double> channel_base;
  for (int c = 0; c < 16; ++c) channel_base.push_back(10.0 * c);
  std::vector<double> head_distance(16, 0.0);
  head_distance[15] = 100.0;
  d.xpv_nodes = {
      xpv_u32("BoardModel", 1, 7),
      xpv_f64("HeadVoltage", 2, 21.5),
      xpv_u8_array("FirmwareName", 3, padded("SYN-DTF 1.0", 16), 0x86),
      xpv_u8_array("NozzleMask", 4, std::vector<std::uint8_t>(16, 255)),
      xpv_i32("PhysicalLayoutIndex", 101, standard::kPhysicalLayoutId),
      xpv_i32("LogicalLayoutIndex", 102, standard::kLogicalLayoutId),
      xpv_u8_array("RipPrintModeByRes", 103, {0, 0, 0, 0}),
      xpv_u8_array("CalibGroupByLayout", 104, {2, standard::kCalibrationGroupId}),
      xpv_i32("DefaultPrintWave", 105, 0),
      xpv_i32("PrintSpeed", 106, 1),
      xpv_u8("ColorSplitCaps", 107, 1),
      xpv_u8("NewHeadDistanceAdjust", 108, 0),
      xpv_u8("HeadBetweenEclosion", 109, 0),
      xpv_u32("BaseColorBindXDpi", 110, 720),
      xpv_f64_array("ChannelBaseLeft", 111, channel_base),
      xpv_f64_array("ChannelBaseRight", 112, channel_base),
      xpv_f64_array("HeadDistanceLeft", 113, head_distance),
      xpv_f64_array("HeadDistanceRight", 114, head_distance),
      xpv_f32_array("HeadDistanceBase", 115, {0.0f, 0.0f, 0.0f, 0.0f}),
      xpv_i32_array("ColorProcessTypes", 116, std::vector<std::int32_t>(8, 0)),
      xpv_i32_array("ColorBarDeepness", 117, std::vector<std::int32_t>(8, 100)),
      xpv_f32_array("VerticalBaseOffsets", 118, std::vector<float>(16, 0.0f)),
      xpv_i32_array("DataFromChannelCounts", 119, std::vector<std::int32_t>(8, 0)),
      xpv_i32_array("DataFromChannels", 120, std::vector<std::int32_t>(8, 0)),
      xpv_f32("HeadTiltAngle", 121, 0.0f),
      xpv_i32_array("MotorMap", 122, {0, 1, 2, 3}),
      xpv_u8_array("MotorGearRatioEnable", 123, {1, 1, 0, 0}),
      xpv_f64_array("MotorGearRatios", 124, {1.0, 2.0, 0.0, 0.0}),
      xpv_f32_array("MotorAcceleration", 125, {1000.0f, 500.0f, 100.0f, 100.0f}),
      xpv_f32_array("MotorRunLimitPositive", 126, {1200.0f, 100000.0f, 0.0f, 0.0f}),
      xpv_i32_array("RasterSelector", 127, {0, 0, 0, 0}),
      xpv_i32_array("RasterDpi", 128, {720, 1800, 0, 0}),
      xpv_i32_array("RasterLogicDpi", 129, {720, 1800, 0, 0}),
      xpv_u8("PrinterOriginPosition", 130, 0),
      xpv_f64("XRunAddLeft", 131, 10.0),
      xpv_f64("XRunAddRight", 132, 10.0),
      xpv_f64("OriginToZero", 133, 5.0),
      xpv_f64("MarginSetOffset", 134, 0.0),
      xpv_u8("AdaptiveXAccSupported", 135, 0),
      xpv_u8("AdaptiveXAccEnabled", 136, 0),
      xpv_u8("AdaptiveXAccCount", 137, 1),
      xpv_f32_array("AdaptiveXAccWidths", 138, {100.0f}),
      xpv_f32_array("AdaptiveXAccExtents", 139, {20.0f}),
      xpv_f32_array("MotorMaxSpeed", 140, {800.0f, 200.0f, 0.0f, 0.0f}),
      xpv_f32_array("MotorAccelerationSpeed", 141, {2000.0f, 400.0f, 0.0f, 0.0f}),
      xpv_u32("AlarmResetMode", 600, 0),
      xpv_f64("HeadVoltageOffset", 601, 0.1),
      xpv_i32("HeaterLevel", 602, 2),
      xpv_u8("VacuumEnable", 603, 1),
      xpv_u8("DryerDelay", 604, 5),
      xpv_f32("PlatenTemperature", 605, 30.0f),
      xpv_f64("InkPressure", 606, 12.5),
      xpv_i32("FeedStepMicrons", 607, 3),
      xpv_u8_array("XPVD_pcCfgFolder", 1013, padded("SYNCFG", 8), 0x80),
      xpv_u8_array("XPVD_pcFirmwareConfigName", 1014, padded("SYNFW", 8), 0x80),
      xpv_u32("XPVD_nMBFFactoryType", 1002, 9),
      xpv_i32("XPVD_nPrintWaveCount", 1015, 2),
  };

  // The native nozzle graph of the synthetic profile's nozzle check: 150 graph units (300 dots at
  // 720 dpi) by the 120 nozzles of its reusable channels, one child per native channel.
  NozzleGraphDesc nozzle_graph;
  nozzle_graph.channels = {{0, 0, 1.0f}, {0, 1, 2.0f}, {0, 2, 3.0f}, {0, 3, 4.0f}, {1, 0, 5.0f}};
  d.raw_bsfx_sections.push_back({"native_nozzle_graph", native_nozzle_graph(nozzle_graph), ""});

  d.envelope.prefix = 2;
  d.envelope.command_id = standard::kCommandId;
  d.envelope.tuple_type = 11;
  d.envelope.tuple_group = 2;
  d.envelope.tuple_value = 1;
  d.envelope.hspp_magic = 0x48535050;
  d.signature_vids[0] = 400;
  d.signature_vids[1] = 401;
  d.blob_vid = 402;
  d.scalar_value_type = 1;
  d.blob_value_type = 5;
  d.signatures = {Bytes{1, 0, 0, 0, 0, 0, 0, 0}, Bytes{2, 0, 0, 0, 0, 0, 0, 0}};
  return d;
}

PrinterDescription four_lane_synthetic_printer() {
  PrinterDescription d = standard_synthetic_printer();
  constexpr std::uint16_t kProcessSource[8] = {1, 2, 3, 0, 0, 3, 2, 1};
  for (PhysicalChannelDesc& ch : d.physical_layouts.front().heads[0].channels) ch.source_color = kProcessSource[ch.channel_number];
  ProcessModeDesc& mode = d.logical_catalog.front().modes.front();
  // Process groups K, C, M, Y: each of its two direct channels on one channel of the mirrored pair.
  const std::uint32_t first_of[4] = {3, 0, 1, 2};
  for (int g = 0; g < 4; ++g)
    for (int x = 0; x < 2; ++x) {
      const std::uint32_t c = first_of[g];
      mode.groups[static_cast<std::size_t>(g)].channels[static_cast<std::size_t>(x)].channels = {x == 0 ? c : 7 - c};
    }
  // White: four groups, each one bound channel over a mirrored pair of head 1.
  const LogicalGroupDesc white = mode.groups.back();
  mode.groups.pop_back();
  for (std::uint32_t w = 0; w < 4; ++w) {
    LogicalGroupDesc group = white;
    group.object_id = static_cast<std::uint16_t>(4 + w);
    group.name = "W" + std::to_string(w);
    group.channels.front().name = group.name + "0";
    group.channels.front().channels = {w, 7 - w};
    mode.groups.push_back(group);
  }
  return d;
}

}  // namespace qelvo_test::dpcfg
