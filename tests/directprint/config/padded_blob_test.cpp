// The BSFX readers find the same objects when the configuration sits between long runs of zero
// bytes, as it does inside a controller's larger serialized state.
#include <gtest/gtest.h>

#include "directprint/config/calibration_group.h"
#include "directprint/config/logical_layout.h"
#include "directprint/config/print_modes.h"
#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

TEST(PaddedBlob, ReadersGiveTheSameResults) {
  const cfg::Bytes blob = cfg::build_configuration(cfg::standard_synthetic_printer()).blob;
  // 8u << 20 is 8,388,608 bytes. The zeros go in front, the blob is appended and resize adds an
  // equal run behind, so the byte at offset p of the blob sits at p + pad in the padded buffer.
  const std::uint64_t pad = 8u << 20;
  cfg::Bytes padded(pad, 0);
  cfg::append(padded, blob);
  padded.resize(padded.size() + pad, 0);

  const auto bindings = read_process_mode_bindings(blob, 1, 0);
  const auto padded_bindings = read_process_mode_bindings(padded, 1, 0);
  ASSERT_TRUE(bindings.ok() && padded_bindings.ok()) << padded_bindings.error;
  EXPECT_EQ(padded_bindings.value->x_ins_count, bindings.value->x_ins_count);
  // The loop indexes both vectors with one counter, so a size mismatch has to stop the test here.
  ASSERT_EQ(padded_bindings.value->bindings.size(), bindings.value->bindings.size());
  for (std::size_t i = 0; i < bindings.value->bindings.size(); ++i) {
    const LogicalBinding& a = bindings.value->bindings[i];
    const LogicalBinding& b = padded_bindings.value->bindings[i];
    // std::tie compares the members as one tuple of references; the streamed i names the binding
    // that differs.
    EXPECT_EQ(std::tie(a.physical_head, a.channel, a.x_ins, a.y_ins, a.c_ins, a.eclosion_ins, a.group_index,
                       a.group_binding_count, a.channel_binding_count),
              std::tie(b.physical_head, b.channel, b.x_ins, b.y_ins, b.c_ins, b.eclosion_ins, b.group_index,
                       b.group_binding_count, b.channel_binding_count))
        << i;
  }

  // From here to the speed-mode count the padded results are held against fixed values, the same
  // ones print_modes_test.cpp expects of the unpadded standard printer.
  const auto mode = select_live_print_mode(padded, 1, 720, 1800, {0});
  ASSERT_TRUE(mode.ok()) << mode.error;
  EXPECT_EQ(mode.value->pass_count, 6);
  EXPECT_EQ(mode.value->data_proc_mode_selector, 0);

  const auto named = read_named_resolution_dpi_list(padded);
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.value->size(), 2u);
  EXPECT_EQ(count_live_speed_modes(padded).value, 3);

  const auto group = read_calibration_group(blob, 3);
  const auto padded_group = read_calibration_group(padded, 3);
  ASSERT_TRUE(group.ok() && padded_group.ok()) << padded_group.error;
  // object_offset counts from the start of the buffer that was read, so it moves by exactly pad,
  // while the decoded contents below must stay equal.
  EXPECT_EQ(padded_group.value->object_offset, group.value->object_offset + pad);
  EXPECT_EQ(padded_group.value->x_offsets_left, group.value->x_offsets_left);
  EXPECT_EQ(padded_group.value->pass_data, group.value->pass_data);
  EXPECT_EQ(padded_group.value->compact_field_16, group.value->compact_field_16);
}

}  // namespace
