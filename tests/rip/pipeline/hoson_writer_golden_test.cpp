// Byte-exact printer files for each board family, and the slot/channel placement rules.

#include <gtest/gtest.h>

#include <vector>

#include "printer_file_decoder.h"
#include "printer_test_support.h"
#include "rip/pipeline/hoson_writer.h"

namespace {

using qelvo_test::StripMaps;
using qelvo_test::TempDir;
using ryn::DeviceBoard;
using ryn::OutputChannel;
using ryn::PrintHead;

// Lowest byte first, whatever the host's byte order: 720 is 0x2d0 and becomes d0 02 00 00.
std::vector<std::uint8_t> le_words(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

// Takes the first part by value, so it can be extended and returned without touching the caller's
// data.
std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hoson i3200, default 720x1800 6-pass mode, 5 x 2 pixels, 5 slots: stride 4, cycle 20, 88 bytes.
// Bytes 48..67 hold image row 1 and 68..87 image row 0.
const std::vector<std::uint8_t> kHosonI3200Golden =
    concat({0x55, 0x55, 0x00, 0x00, 0xd0, 0x02, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00,
            0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
            0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           {0xb1, 0x80, 0x00, 0x00, 0xc6, 0xc0, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x00, 0x6c, 0x40,
            0x00, 0x00, 0xb1, 0x80, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x00, 0x6c, 0x40, 0x00, 0x00,
            0xb1, 0x80, 0x00, 0x00, 0xc6, 0xc0, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x00});

// BYHX, 10 x 3 pixels, 5 slots: 84-byte header, stride 3 (no rounding), cycle 15, 129 bytes.
const std::vector<std::uint8_t> kByhxGolden = concat(
    le_words({0x58485942, 3, 10, 3, 5, 2, 720, 1800, 0, 3, 0, 6, 0, 768, 0, 0, 0, 0, 0, 0, 0}),
    {0x1b, 0x1b, 0x10, 0x6c, 0x6c, 0x60, 0xb1, 0xb1, 0xb0, 0xc6, 0xc6, 0xc0, 0x1b, 0x1b, 0x10,
     0xb1, 0xb1, 0xb0, 0xc6, 0xc6, 0xc0, 0x1b, 0x1b, 0x10, 0x6c, 0x6c, 0x60, 0xb1, 0xb1, 0xb0,
     0x1b, 0x1b, 0x10, 0x6c, 0x6c, 0x60, 0xb1, 0xb1, 0xb0, 0xc6, 0xc6, 0xc0, 0x1b, 0x1b, 0x10});

TEST(HosonWriterGolden, ByteExactFilesWholeAndInStrips) {
  // Checks the tables themselves first, so a slip in typing them is not mistaken for a writer
  // error. The size is 48 header bytes plus 2 rows of 20.
  ASSERT_EQ(kHosonI3200Golden.size(), 88u);
  // le_words builds the expected BYHX header, so its byte order is checked against literal bytes.
  ASSERT_EQ(le_words({0x58485942}), (std::vector<std::uint8_t>{0x42, 0x59, 0x48, 0x58}));
  // 21 header words make 84 bytes, and 3 rows of 15 add 45.
  ASSERT_EQ(kByhxGolden.size(), 129u);
  struct Case {
    const char* name;
    ryn::DeviceSelection device;
    std::uint32_t width, height;
    const std::vector<std::uint8_t>* golden;
  } cases[] = {
      {"hoson_i3200", {DeviceBoard::Hoson, PrintHead::i3200}, 5, 2, &kHosonI3200Golden},
      {"byhx", {DeviceBoard::BYHX, PrintHead::i3200}, 10, 3, &kByhxGolden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // The inner scope destroys this writer before the file is read back, and the strip pass
      // below starts with a fresh one.
      ryn::HosonWriter writer;
      qelvo_test::configure_default(writer, c.device);
      // One call covers the whole sheet: 5 slots, the full height, starting at row 0.
      const StripMaps maps(5, c.width, c.height, 0, qelvo_test::golden_value);
      writer.write_dropmaps(maps.views, dir.file("whole.prt"));
    }
    EXPECT_EQ(qelvo_test::read_file_bytes(dir.file("whole.prt")), *c.golden);

    // Descending strips of one row each, bottom first.
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, c.device);
    writer.begin_stream_write(dir.file("strips.prt"), c.width, c.height, 0);
    // The test-then-decrement form is safe for an unsigned counter: a height of 3 gives 2, 1, 0
    // and then stops.
    for (std::uint32_t y = c.height; y-- > 0;) {
      // The strip's sheet row goes in as the first row, so its pixels get the values they have in
      // the whole image. Without it the bytes could not match the golden file.
      const StripMaps strip(5, c.width, 1, y, qelvo_test::golden_value);
      writer.write_dropmaps_strip(strip.views, y);
    }
    // Has to come before the read, as the comparison needs the finished file.
    writer.end_stream_write();
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(qelvo_test::read_file_bytes(dir.file("strips.prt")), *c.golden);
    // An exact listing also shows that neither way of writing leaves a further file in the
    // directory.
    EXPECT_EQ(qelvo_test::file_names(dir), (std::vector<std::string>{"strips.prt", "whole.prt"}));
  }
}

TEST(HosonWriterGolden, XP600AndSenyangSlotPlacement) {
  TempDir dir;
  const auto value = [](std::uint32_t s, std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(1 + (s + x + y) % 3);  // never 0: an empty slot stands out
  };
  struct Case {
    const char* name;
    ryn::DeviceSelection device;
    std::uint32_t slots;
    // Gaps sit at different places per board: after the fifth slot on Hoson, but between used
    // slots on Senyang.
    std::vector<std::uint32_t> empty_slots;  // slots whose channel is Off
  } cases[] = {
      {"hoson_xp600", {DeviceBoard::Hoson, PrintHead::xp600}, 7, {5, 6}},
      {"senyang_xp600", {DeviceBoard::Senyang, PrintHead::xp600}, 8, {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, c.device);
    // 13 is not a multiple of 4, so the fourth byte of a row holds one pixel and three unused
    // positions, followed by four bytes of rounding. Both kinds of padding are thus present.
    const std::uint32_t width = 13, height = 3;
    // Data is supplied for every slot, including the Off ones. An empty slot in the file therefore
    // comes from the channel map, not from missing input.
    const StripMaps maps(c.slots, width, height, 0, value);
    const std::string path = dir.file(std::string(c.name) + ".prt");
    writer.write_dropmaps(maps.views, path);
    const qelvo_test::DecodedPrintFile d = qelvo_test::decode_print_file(path);
    EXPECT_FALSE(d.byhx);
    EXPECT_EQ(d.slots, c.slots);
    EXPECT_EQ(d.stride, 8u);  // ceil(13 / 4) = 4, rounded up to a multiple of 8
    EXPECT_EQ(d.header_words[9], 0u) << "head mode value of an XP600 head";
    EXPECT_TRUE(d.padding_zero);
    for (std::uint32_t s = 0; s < c.slots; ++s) {
      const bool off =
          std::find(c.empty_slots.begin(), c.empty_slots.end(), s) != c.empty_slots.end();
      if (off) {
        // Meaningful because `value` gives 1 to 3 only, so any data leaking into this slot would
        // be visible.
        EXPECT_TRUE(d.slot_empty(s)) << "slot " << s;
        continue;
      }
      for (std::uint32_t y = 0; y < height; ++y) {
        // ASSERT ends the test at the first wrong pixel instead of reporting each one.
        for (std::uint32_t x = 0; x < width; ++x) ASSERT_EQ(d.at(s, x, y), value(s, x, y)) << s;
      }
    }
  }
  // The Senyang map carries W in slots 6 and 7.
  const ryn::OutputChannelMap senyang =
      ryn::default_output_channel_map({DeviceBoard::Senyang, PrintHead::xp600});
  EXPECT_EQ(senyang[6], OutputChannel::W);
  EXPECT_EQ(senyang[7], OutputChannel::W);
}

TEST(HosonWriterGolden, ByhxExtendedMapAndMissingDropMaps) {
  TempDir dir;
  {
    ryn::HosonWriter writer;
    const ryn::DeviceSelection byhx{DeviceBoard::BYHX, PrintHead::i3200};
    // Configured by hand because the full map with ten slots is wanted here, not the default one
    // with five.
    writer.configure(byhx, ryn::default_print_mode(byhx), ryn::full_output_channel_map(byhx));
    // The same width of 10 as the BYHX golden file, where five slots leave the stride at 3. The
    // difference in stride below therefore goes with the extended map.
    const StripMaps maps(10, 10, 2, 0, qelvo_test::golden_value);
    writer.write_dropmaps(maps.views, dir.file("ext.prt"));
    const qelvo_test::DecodedPrintFile d = qelvo_test::decode_print_file(dir.file("ext.prt"));
    EXPECT_TRUE(d.byhx);
    EXPECT_EQ(d.slots, 10u);
    EXPECT_EQ(d.stride, 4u);            // 3 rounded up to a multiple of 4
    EXPECT_EQ(d.header_words[10], 1u);  // extended flag
    EXPECT_EQ(d.header_words[11], 6u);  // passes
    // Slot 9 is the last one, so this pixel also shows that the upper slots land in the right
    // place. Only the low two bits are compared, as a pixel takes two bits in the file.
    EXPECT_EQ(d.at(9, 3, 1), qelvo_test::golden_value(9, 3, 1) & 3);
  }
  {
    // Four drop maps for five slots, and a map without pixel data: both slots stay empty.
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, {DeviceBoard::Hoson, PrintHead::i3200});
    // Maps exist for slots 0 to 3, and the one for slot 2 carries no data.
    const StripMaps maps(4, 6, 2, 0, qelvo_test::golden_value, {2});
    writer.write_dropmaps(maps.views, dir.file("four.prt"));
    const qelvo_test::DecodedPrintFile d = qelvo_test::decode_print_file(dir.file("four.prt"));
    // The slot count follows the channel map, not the number of drop maps passed in.
    EXPECT_EQ(d.slots, 5u);
    EXPECT_TRUE(d.slot_empty(2));
    EXPECT_TRUE(d.slot_empty(4));
    // Slot 3 lies after the gap and still holds its own values, so an empty map does not shift the
    // ones behind it.
    EXPECT_EQ(d.at(3, 5, 0), qelvo_test::golden_value(3, 5, 0) & 3);
  }
}

}  // namespace

namespace {

// Shaped like the RIP engine's drop map: the writer takes such records without the engine.
struct OwnedDropMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // One byte per pixel, row 0 first, filled below in that order.
  std::vector<std::uint8_t> data;
};

TEST(HosonWriterGolden, AcceptsOwningDropMapRecords) {
  TempDir dir;
  std::vector<OwnedDropMap> maps(5);
  for (std::uint32_t s = 0; s < 5; ++s) {
    // Starts with empty data, since the loops append the 10 pixels one by one.
    maps[s] = {5, 2, {}};
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < 5; ++x)
        maps[s].data.push_back(qelvo_test::golden_value(s, x, y));
    }
  }
  ryn::HosonWriter writer;
  qelvo_test::configure_default(writer, {DeviceBoard::Hoson, PrintHead::i3200});
  writer.write_dropmaps(maps, dir.file("a.prt"));
  // The same bytes as from the view-based maps, so the record type makes no difference to the
  // file.
  EXPECT_EQ(qelvo_test::read_file_bytes(dir.file("a.prt")), kHosonI3200Golden);

  writer.begin_stream_write(dir.file("b.prt"), 5, 2, 1);
  // A single strip starting at row 0 and holding both rows, in contrast to the one-row strips of
  // the golden test.
  writer.write_dropmaps_strip(maps, 0);
  writer.end_stream_write();
  EXPECT_EQ(qelvo_test::read_file_bytes(dir.file("b.prt")), kHosonI3200Golden);
}

}  // namespace

namespace {

TEST(HosonWriterDevice, ConfigureAndSetJobFollowTheJobDevice) {
  ryn::JobSettings job;
  job.device = {DeviceBoard::Senyang, PrintHead::xp600};
  // Deliberately the mode of another device, to show that the writer picks one that the job's own
  // device has.
  job.print_mode = ryn::default_print_mode({DeviceBoard::Hoson, PrintHead::i3200});
  ryn::HosonWriter writer;
  writer.configure(job);
  // Set by configure even though the map equals the device default, as the check on the map below
  // shows.
  EXPECT_TRUE(writer.explicit_channel_map);
  EXPECT_EQ(writer.board, DeviceBoard::Senyang);
  EXPECT_EQ(writer.print_mode.id, "xp600_720x720");  // no 720x1800 row on Senyang
  EXPECT_EQ(writer.output_channel_map, ryn::default_output_channel_map(job.device));

  // Without an explicit map, set_job takes the new device's default map.
  ryn::HosonWriter fresh;
  // The job keeps its Hoson print mode, so here too the mode has to be resolved for the new
  // device.
  job.device = {DeviceBoard::BYHX, PrintHead::i3200};
  fresh.set_job(job);
  EXPECT_EQ(fresh.board, DeviceBoard::BYHX);
  // BYHX does have a 720x1800 6-pass mode, so the resolution carries over and only the board's own
  // entry is chosen.
  EXPECT_EQ(fresh.print_mode.id, "byhx_i3200_720x1800_6pass");
  EXPECT_EQ(fresh.output_channel_map, ryn::default_output_channel_map(job.device));
  // Stays false after set_job, which sets this path apart from configure above.
  EXPECT_FALSE(fresh.explicit_channel_map);
}

}  // namespace
