/*
 * Checks how the physical head layout is read from a serialized printer configuration, and which
 * message comes back when a layout cannot be used. The tests edit a synthetic printer description,
 * serialize it and pass the bytes to the reader, so a case is a small change to an otherwise valid
 * printer. Error texts are compared in full, which makes their wording part of the contract. Where
 * a message quotes byte offsets, the expected text is put together from the spans the builder
 * recorded for the same blob.
 */
#include "directprint/config/physical_layout.h"

#include <functional>

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

// The edit works on a fresh copy of the standard description before serialization, so cases cannot
// affect one another. The default selector 1 is the ID of the standard printer's only layout,
// TwoHeads.
PhysicalLayoutResult read_with(const std::function<void(cfg::PrinterDescription&)>& edit, std::int32_t selector = 1) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  edit(d);
  const cfg::BuiltConfiguration built = cfg::build_configuration(d);
  return read_physical_head_layout(built.blob, selector);
}

TEST(PhysicalLayout, StandardPrinter) {
  const PhysicalLayoutResult r = read_with([](cfg::PrinterDescription&) {});
  ASSERT_TRUE(r.ok()) << r.error;
  const PhysicalHeadLayout& l = *r.value;
  EXPECT_EQ(l.harddata_fill_algorithm, 0x11);
  EXPECT_EQ(l.grid_columns, 2);
  EXPECT_EQ(l.grid_rows, 1);
  EXPECT_EQ(l.grid_cell_count, 2);
  // Two heads of eight channels give 16 entries, head after head; the fixed indexes below need
  // that size, so a mismatch ends the test here.
  ASSERT_EQ(l.channels.size(), 16u);
  const PhysicalChannel& w3 = l.channels[11];  // head 1, channel 3
  EXPECT_EQ(w3.head_index, 1);
  EXPECT_EQ(w3.grid_cell, 1);
  EXPECT_EQ(w3.channel_number, 3);
  EXPECT_EQ(w3.bank_row, 1);
  EXPECT_EQ(w3.bank_column, 3);
  // With the standard stride of 8, the flat channel is bank row * stride + bank column: 1 * 8 + 3
  // = 11.
  EXPECT_EQ(w3.flat_channel, 11);
  EXPECT_EQ(w3.source_color, 4);
  EXPECT_EQ(w3.field_3_value, 256);
  EXPECT_EQ(w3.field_12_value, 57);
  EXPECT_EQ(w3.adjust_data_row_offset, 1);
  EXPECT_FALSE(w3.odd_grid_row);
  // A channel without field 15 still reads successfully and gets a row offset of 0; absence is not
  // an error.
  EXPECT_EQ(l.channels[2].adjust_data_row_offset, 0) << "field 15 absent";
  EXPECT_EQ(l.channels[2].source_color, 1);
}

TEST(PhysicalLayout, SelectionAndCandidates) {
  EXPECT_EQ(read_physical_head_layout(cfg::Bytes(64, 0), 1).error,
            "The live physical-layout selector is absent from the BSFX DataMgr graph.");
  // A stride of 0 gives the same text as a buffer without any layout, so such a layout is not even
  // listed as a rejected candidate.
  EXPECT_EQ(read_with([](cfg::PrinterDescription& d) { d.physical_layouts[0].stride = 0; }).error,
            "The live physical-layout selector is absent from the BSFX DataMgr graph.");
  EXPECT_EQ(read_with([](cfg::PrinterDescription&) {}, 2).error,
            "The live physical-layout selector ID 2 is absent from the BSFX DataMgr graph (available=1:TwoHeads).");
  // Declared 3 heads over 2.
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  // Only the declared count changes, not the two serialized heads. The layout is then recognised
  // but rejected, which leaves the available list empty and adds the rejected details to the
  // message.
  d.physical_layouts[0].declared_heads = 3;
  const cfg::BuiltConfiguration built = cfg::build_configuration(d);
  const cfg::Span header = built.spans.at("physical_layout[0].header");
  // The end of the header is where the reader expects the heads to begin, reported as
  // metadata_end. Taking both offsets from the spans keeps the expected text right if the
  // serialized sizes change.
  const std::uint64_t heads_offset = header.offset + header.length;
  const std::uint64_t first_head = built.spans.at("physical_layout[0].head[0].fields").offset;
  EXPECT_EQ(read_physical_head_layout(built.blob, 1).error,
            "The live physical-layout selector ID 1 is absent from the BSFX DataMgr graph (available=, rejected=id=1,"
            "name=TwoHeads,metadata_end=" +
                std::to_string(heads_offset) + ",first_head=" + std::to_string(first_head) +
                ",serialized_heads=2,declared_heads=3).");
  // The same identifier in two segments.
  EXPECT_EQ(read_with([](cfg::PrinterDescription& d) { d.physical_layouts.push_back(d.physical_layouts[0]); }).error,
            "The BSFX physical-layout graph repeats a DataMgr layout ID.");
}

TEST(PhysicalLayout, HeadsChannelsAndBanks) {
  struct Case {
    const char* what;
    std::function<void(cfg::PrinterDescription&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"repeated head position", [](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[1].grid_x = 0; },
       "The selected BSFX physical layout repeats a HardDataFill head position."},
      {"4 channels declared over 3",
       [](cfg::PrinterDescription& d) {
         // Head 1 serializes three channels but still announces four, so the count and the content
         // disagree.
         auto& h = d.physical_layouts[0].heads[1];
         h.channels.resize(3);
         h.declared_channels = 4;
       },
       "The selected BSFX physical head channel graph is incomplete."},
      {"field 12 of 64", [](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[0].channels[0].drop_code_map = 64; },
       "The selected BSFX physical channel has invalid geometry."},
      {"column at the stride", [](cfg::PrinterDescription& d) { d.physical_layouts[0].heads[0].channels[0].bank_column = 8; },
       "A selected BSFX physical channel is outside its channel-bank grid."},
      {"repeated flat channel",
       [](cfg::PrinterDescription& d) {
         // At stride 4 a head of eight channels fills two bank rows, so the loop gives head 0 rows
         // 0 and 1 and head 1 rows 2 and 3. All flat channels are distinct until the single change
         // after the loop.
         d.physical_layouts[0].stride = 4;
         for (auto& h : d.physical_layouts[0].heads)
           for (auto& c : h.channels) {
             // The address comparison yields 0 or 1, so only channels of head 1 are moved down by
             // two rows. Channel 6 of head 1 gets row 6 / 4 + 2 = 3 and column 2, flat channel 14.
             c.bank_row = c.channel_number / 4 + 2 * (&h == &d.physical_layouts[0].heads[1]);
             c.bank_column = c.channel_number % 4;
           }
         // Row 1, column 3 gives 1 * 4 + 3 = 7, which channel 7 of head 0 already holds. Head 1 is
         // read second, so the message names its channel.
         d.physical_layouts[0].heads[1].channels[3].bank_row = 1;  // flat 7 again, at head 1 channel 3
       },
       "The selected BSFX physical layout repeats flat channel 7 at head 1 channel 3."},
  };
  for (const Case& c : cases) EXPECT_EQ(read_with(c.edit).error, c.error) << c.what;

  // Heads at (0,0) and (2,1): a 3 x 2 grid, the second head's channels in cell 5, odd row.
  const PhysicalLayoutResult grid = read_with([](cfg::PrinterDescription& d) {
    // Positions count from 0, so a largest x of 2 and a largest y of 1 span 3 * 2 = 6 cells. Only
    // two are occupied, and the gaps are accepted.
    d.physical_layouts[0].heads[1].grid_x = 2;
    d.physical_layouts[0].heads[1].grid_y = 1;
  });
  ASSERT_TRUE(grid.ok()) << grid.error;
  EXPECT_EQ(grid.value->grid_cell_count, 6);
  // Index 8 is the first channel of head 1, and its cell is y * columns + x = 1 * 3 + 2 = 5.
  EXPECT_EQ(grid.value->channels[8].grid_cell, 5);
  EXPECT_TRUE(grid.value->channels[8].odd_grid_row);
  // Stride 4: bank row 1, column 3 is flat channel 7.
  const PhysicalLayoutResult four = read_with([](cfg::PrinterDescription& d) {
    d.physical_layouts[0].stride = 4;
    for (std::size_t h = 0; h < 2; ++h)
      for (auto& c : d.physical_layouts[0].heads[h].channels) {
        // Rows 2h and 2h + 1 belong to head h, which keeps the flat channels of the two heads
        // apart; with the same rows for both, the layout would be refused for repeats.
        c.bank_row = static_cast<std::int32_t>(2 * h + c.channel_number / 4);
        c.bank_column = static_cast<std::uint16_t>(c.channel_number % 4);
      }
  });
  ASSERT_TRUE(four.ok()) << four.error;
  EXPECT_EQ(four.value->channels[7].flat_channel, 7);
}

// Eight MiB of zero bytes around the blob give the same layout.
TEST(PhysicalLayout, PaddedBlobGivesTheSameLayout) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  cfg::Bytes padded(8u << 20, 0);
  cfg::append(padded, built.blob);
  padded.resize(padded.size() + (8u << 20), 0);
  const PhysicalLayoutResult a = read_physical_head_layout(built.blob, 1);
  const PhysicalLayoutResult b = read_physical_head_layout(padded, 1);
  // Both results are dereferenced below, so a failed read must end the test before that.
  ASSERT_TRUE(a.ok() && b.ok()) << b.error;
  ASSERT_EQ(a.value->channels.size(), b.value->channels.size());
  for (std::size_t i = 0; i < a.value->channels.size(); ++i)
    EXPECT_EQ(a.value->channels[i].flat_channel, b.value->channels[i].flat_channel);
}

}  // namespace
