/*
 * Pins down the numbers a printer file is built from, without writing any file. The values chain
 * together: a channel map gives a slot request, device and request give a layout, the layout's
 * alignment rounds a row up to its stride, and stride times slots gives the length of one row
 * cycle. Packing then fills exactly one stride with four pixels per byte. Invalid devices, refused
 * slot counts and 32-bit overflows are expected to throw, and some tests also fix the exact
 * message.
 */
#include "rip/pipeline/printer_file_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using ryn::DeviceBoard;
using ryn::DeviceSelection;
using ryn::OutputChannel;
using ryn::PrintHead;

struct LayoutCase {
  const char* name;
  DeviceSelection device;
  // This is the count asked for, which may differ from the granted `slots`: on Hoson i3200 a
  // request of 0 or 3 yields 5, while 9 stays 9.
  std::uint64_t requested;
  std::uint32_t header_bytes;
  std::uint32_t slots;
  std::uint32_t head_mode_value;  // for the device's default print mode
  std::uint32_t extended;
  std::uint32_t alignment;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Header kind and the 768 constant are derived from the expected header size, so a table row can't
// state a contradictory combination. Two bits per pixel holds for every device listed.
TEST_P(LayoutTest, SelectsHeaderSlotsAndAlignment) {
  const LayoutCase& c = GetParam();
  const ryn::PrintMode mode = ryn::default_print_mode(c.device);
  const ryn::PrintFileLayout layout = ryn::select_print_file_layout(c.device, mode, c.requested);
  EXPECT_EQ(layout.header_bytes, c.header_bytes);
  EXPECT_EQ(layout.header_kind, c.header_bytes == 84 ? 1u : 0u);
  EXPECT_EQ(layout.slots, c.slots);
  EXPECT_EQ(layout.head_mode_value, c.head_mode_value);
  EXPECT_EQ(layout.extended, c.extended);
  EXPECT_EQ(layout.stride_alignment, c.alignment);
  EXPECT_EQ(layout.byhx_constant, c.header_bytes == 84 ? 768u : 0u);
  EXPECT_EQ(layout.bits_per_pixel, 2u);
}

// The XP600 rows ask for 5 slots but get 7 on Hoson and 8 on Senyang, both with 8-byte alignment.
// BYHX changes with the count: 5 slots leave the stride unrounded, while 10 set the extended flag
// and align to 4.
INSTANTIATE_TEST_SUITE_P(
    Devices, LayoutTest,
    ::testing::Values(
        LayoutCase{"hoson_i3200", {DeviceBoard::Hoson, PrintHead::i3200}, 5, 48, 5, 6, 0, 4},
        LayoutCase{
            "hoson_i3200_defaults", {DeviceBoard::Hoson, PrintHead::i3200}, 0, 48, 5, 6, 0, 4},
        LayoutCase{"hoson_i3200_extras", {DeviceBoard::Hoson, PrintHead::i3200}, 9, 48, 9, 6, 0, 4},
        LayoutCase{
            "hoson_i3200_below_min", {DeviceBoard::Hoson, PrintHead::i3200}, 3, 48, 5, 6, 0, 4},
        LayoutCase{"hoson_i1600", {DeviceBoard::Hoson, PrintHead::i1600}, 5, 48, 5, 4, 0, 4},
        LayoutCase{"hoson_xp600", {DeviceBoard::Hoson, PrintHead::xp600}, 5, 48, 7, 0, 0, 8},
        LayoutCase{"senyang_xp600", {DeviceBoard::Senyang, PrintHead::xp600}, 5, 48, 8, 0, 0, 8},
        LayoutCase{"byhx_standard", {DeviceBoard::BYHX, PrintHead::i3200}, 5, 84, 5, 6, 0, 1},
        LayoutCase{"byhx_extended", {DeviceBoard::BYHX, PrintHead::i3200}, 10, 84, 10, 6, 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintFileLayout, RefusesInvalidDevicesAndSlotCounts) {
  const ryn::PrintMode mode;
  for (const PrintHead head : {PrintHead::i3200, PrintHead::i1600}) {
    try {
      ryn::select_print_file_layout({DeviceBoard::Senyang, head}, mode, 8);
      FAIL() << "Senyang without XP600 accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Senyang writer profile requires an XP600 print head");
    }
  }
  // BYHX takes 5 or 10 and nothing between, so a count such as 6 is refused, not raised to 10 as a
  // minimum would do.
  for (const std::uint64_t slots : {1u, 4u, 6u, 7u, 8u, 9u, 11u}) {
    try {
      ryn::select_print_file_layout({DeviceBoard::BYHX, PrintHead::i3200}, mode, slots);
      FAIL() << "BYHX accepted " << slots << " slots";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(
          e.what(),
          "BYHX writer requires an exact 5-slot standard or 10-slot extended physical map");
    }
  }
  // 2^32 cut to 32 bits would become 0, a request that this device answers with its five default
  // slots, so the oversized value has to throw before it is narrowed.
  EXPECT_THROW(ryn::select_print_file_layout({DeviceBoard::Hoson, PrintHead::i3200}, mode,
                                             std::uint64_t{1} << 32),
               std::overflow_error);
}

// An Off between used channels still takes a slot, because later channels keep their positions:
// with Off seventh and Spot2 eighth the request is 8, not 7. The last case gives 6 for BYHX, a
// count the layout selection refuses, so the request reports the map as it is and leaves the
// refusal to the later step.
TEST(PrintFileLayout, SlotRequestFollowsEffectiveMapWithoutTrailingOff) {
  using C = OutputChannel;
  struct Case {
    DeviceSelection device;
    ryn::OutputChannelMap saved;
    std::uint64_t expected;
  } cases[] = {
      {{DeviceBoard::Hoson, PrintHead::i3200}, {}, 5},
      {{DeviceBoard::Hoson, PrintHead::i1600}, {}, 5},
      {{DeviceBoard::Hoson, PrintHead::xp600}, {}, 7},
      {{DeviceBoard::Senyang, PrintHead::xp600}, {}, 8},
      {{DeviceBoard::BYHX, PrintHead::i3200}, {}, 5},
      {{DeviceBoard::Hoson, PrintHead::i3200},
       {C::K, C::C, C::M, C::Y, C::W, C::Spot1, C::Off, C::Spot2},
       8},
      {{DeviceBoard::BYHX, PrintHead::i3200},
       {C::Y, C::M, C::C, C::K, C::Spot1, C::Spot2, C::Spot3, C::Spot4, C::W, C::W},
       10},
      {{DeviceBoard::BYHX, PrintHead::i3200}, {C::Y, C::M, C::C, C::K, C::W, C::Spot1}, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ryn::print_file_slot_request(c.device, c.saved), c.expected)
        << ryn::device_board_name(c.device.board) << " " << ryn::print_head_name(c.device.head);
  }
}

TEST(PrintFileLayout, StrideAndCycleRoundingAndOverflow) {
  // Five pixels need two bytes, rounded up to 4. With 8-byte alignment, 33 pixels need nine bytes
  // and take 16.
  EXPECT_EQ(ryn::print_file_stride(5, 4), 4u);
  EXPECT_EQ(ryn::print_file_stride(10, 1), 3u);
  EXPECT_EQ(ryn::print_file_stride(10, 8), 8u);
  EXPECT_EQ(ryn::print_file_stride(33, 8), 16u);
  EXPECT_EQ(ryn::print_file_stride(32, 4), 8u);
  // Adding 3 to this width in 32 bits would wrap to 2 and give a stride of 0, so the rounding
  // needs a wider type.
  EXPECT_EQ(ryn::print_file_stride(0xFFFFFFFFu, 1), 0x40000000u);
  EXPECT_EQ(ryn::print_file_cycle(4, 5), 20u);
  try {
    // 0x40000000 * 5 is 0x140000000, which does not fit in 32 bits.
    ryn::print_file_cycle(0x40000000u, 5);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "HosonWriter stride cycle_len overflow");
  }
}

// Reference packer written for clarity, pixel by pixel.
std::vector<std::uint8_t> naive_pack(const std::vector<std::uint8_t>& row, std::uint32_t stride) {
  std::vector<std::uint8_t> out(stride, 0);
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The first pixel of a byte goes into its top two bits. A code of 2 at pixel 5 lands in byte 1
    // shifted by 4, which is 0x20.
    out[i / 4] = static_cast<std::uint8_t>(out[i / 4] | ((row[i] & 3) << (6 - 2 * (i % 4))));
  }
  return out;
}

TEST(Pack2BitRow, MatchesReferenceForEveryTailLengthAndMasksHighBits) {
  // Widths 1 to 37 cover each remainder modulo 4 many times, with up to nine full bytes before the
  // tail.
  for (std::uint32_t width = 1; width <= 37; ++width) {
    std::vector<std::uint8_t> row(width);
    for (std::uint32_t x = 0; x < width; ++x)
      row[x] = static_cast<std::uint8_t>(x * 37 + width * 11);
    // Three bytes beyond the pixel data force the packer to clear padding as well as the tail
    // bits. The buffer has one more byte as a guard: at width 5 the stride is 5 and byte 5 must
    // stay 0xAA.
    const std::uint32_t stride = (width + 3) / 4 + 3;
    // Poisoned destination: every byte the packer owns must be rewritten.
    std::vector<std::uint8_t> out(stride + 1, 0xAA);
    ryn::pack_2bit_row(row.data(), out.data(), width, stride);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + stride), naive_pack(row, stride))
        << "width " << width;
    EXPECT_EQ(out[stride], 0xAA) << "wrote past the stride at width " << width;
  }
}

TEST(Pack2BitRow, FifthPixelLandsInTopBitsOfSecondByte) {
  const std::uint8_t row[5] = {0, 0, 0, 0, 3};
  std::uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ryn::pack_2bit_row(row, out, 5, 4);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[3], 0x00);
}

}  // namespace
