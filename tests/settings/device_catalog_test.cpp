#include "settings/device_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ryn {
namespace {

constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kHosonI1600{DeviceBoard::Hoson, PrintHead::i1600};
constexpr DeviceSelection kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};
constexpr DeviceSelection kSenyang{DeviceBoard::Senyang, PrintHead::xp600};
constexpr DeviceSelection kByhx{DeviceBoard::BYHX, PrintHead::i3200};

struct Row {
  const char* id;
  const char* display_name;
  int x_dpi, y_dpi, passes;
};

struct TableCase {
  const char* name;
  const PrintModeTable& (*table)();
  DeviceSelection device;
  std::vector<Row> rows;
};

const std::vector<TableCase>& table_cases() {
  static const std::vector<TableCase> cases = {
      {"hoson_i3200",
       hoson_i3200_print_modes,
       kHosonI3200,
       {{"360x600_1pass", "360x600 1PASS", 360, 600, 1},
        {"360x1200_2pass", "360x1200 2PASS", 360, 1200, 2},
        {"360x1800_3pass", "360x1800 3PASS", 360, 1800, 3},
        {"360x2400_4pass", "360x2400 4PASS", 360, 2400, 4},
        {"360x3600_6pass", "360x3600 6PASS", 360, 3600, 6},
        {"720x600_2pass", "720x600 2PASS", 720, 600, 2},
        {"720x1200_4pass", "720x1200 4PASS", 720, 1200, 4},
        {"720x1800_6pass", "720x1800 6PASS", 720, 1800, 6},
        {"720x2400_8pass", "720x2400 8PASS", 720, 2400, 8},
        {"720x3600_12pass", "720x3600 12PASS", 720, 3600, 12}}},
      {"i1600",
       i1600_print_modes,
       kHosonI1600,
       {{"i1600_360x300_1pass", "360x300 1PASS", 360, 300, 1},
        {"i1600_360x600_2pass", "360x600 2PASS", 360, 600, 2},
        {"i1600_360x1200_4pass", "360x1200 4PASS", 360, 1200, 4},
        {"i1600_360x1800_6pass", "360x1800 6PASS", 360, 1800, 6},
        {"i1600_360x2400_8pass", "360x2400 8PASS", 360, 2400, 8},
        {"i1600_360x3600_12pass", "360x3600 12PASS", 360, 3600, 12},
        {"i1600_720x300_2pass", "720x300 2PASS", 720, 300, 2},
        {"i1600_720x600_4pass", "720x600 4PASS", 720, 600, 4},
        {"i1600_720x900_observed", "720x900 (observed 5-slot)", 720, 900, 6},
        {"i1600_720x1200_observed", "720x1200 (observed 5-slot)", 720, 1200, 8},
        {"i1600_720x1800_observed", "720x1800 (observed 5-slot)", 720, 1800, 12},
        {"i1600_720x3600_12pass", "720x3600 12PASS", 720, 3600, 12}}},
      {"xp600",
       xp600_print_modes,
       kHosonXp600,
       {{"xp600_360x360", "360x360 2PASS", 360, 360, 2},
        {"xp600_360x540", "360x540 3PASS", 360, 540, 3},
        {"xp600_360x720", "360x720 4PASS", 360, 720, 4},
        {"xp600_360x1080", "360x1080 6PASS", 360, 1080, 6},
        {"xp600_360x1440", "360x1440 8PASS", 360, 1440, 8},
        {"xp600_360x2160", "360x2160 12PASS", 360, 2160, 12},
        {"xp600_720x360", "720x360 4PASS", 720, 360, 4},
        {"xp600_720x540", "720x540 6PASS", 720, 540, 6},
        {"xp600_720x720", "720x720 8PASS (XP600 standard)", 720, 720, 8},
        {"xp600_720x1080", "720x1080 12PASS", 720, 1080, 12},
        {"xp600_720x1440", "720x1440 16PASS", 720, 1440, 16},
        {"xp600_720x2160", "720x2160 24PASS", 720, 2160, 24}}},
      {"senyang",
       senyang_print_modes,
       kSenyang,
       {{"xp600_720x720", "720x720 8PASS (Senyang XP600)", 720, 720, 8},
        {"xp600_720x1440", "720x1440 16PASS (Senyang XP600)", 720, 1440, 16}}},
      {"byhx",
       byhx_print_modes,
       kByhx,
       {{"byhx_i3200_720x1800_6pass", "720x1800 6PASS (BYHX i3200)", 720, 1800, 6}}},
  };
  return cases;
}

TEST(DeviceCatalog, EveryTableRowAndItsLookup) {
  for (const TableCase& c : table_cases()) {
    SCOPED_TRACE(c.name);
    const PrintModeTable& table = c.table();
    ASSERT_EQ(table.size(), c.rows.size());
    EXPECT_EQ(&print_modes_for_device(c.device), &table);
    for (std::size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(c.rows[i].id);
      EXPECT_EQ(table[i].id, c.rows[i].id);
      EXPECT_EQ(table[i].display_name, c.rows[i].display_name);
      EXPECT_EQ(table[i].x_dpi, c.rows[i].x_dpi);
      EXPECT_EQ(table[i].y_dpi, c.rows[i].y_dpi);
      EXPECT_EQ(table[i].passes, c.rows[i].passes);
      EXPECT_EQ(table[i].bits_per_pixel, 2);
      // Each row is found by its id on its own device and maps onto itself.
      EXPECT_EQ(find_print_mode(c.device, c.rows[i].id), &table[i]);
      EXPECT_EQ(map_print_mode_to_device(c.device, table[i]), table[i]);
      // Senyang ids also stand in the xp600 table, so every id is a known mode id.
      EXPECT_TRUE(is_known_print_mode_id(c.rows[i].id));
    }
  }
}

TEST(DeviceCatalog, TablesFollowBoardThenHead) {
  // Senyang and BYHX ignore the head; a Hoson head outside the three values gets i3200.
  EXPECT_EQ(&print_modes_for_device({DeviceBoard::Senyang, PrintHead::i3200}),
            &senyang_print_modes());
  EXPECT_EQ(&print_modes_for_device({DeviceBoard::BYHX, PrintHead::xp600}), &byhx_print_modes());
  EXPECT_EQ(&print_modes_for_device({DeviceBoard::Hoson, static_cast<PrintHead>(7)}),
            &hoson_i3200_print_modes());
  EXPECT_EQ(&default_device_print_modes(), &hoson_i3200_print_modes());
}

TEST(DeviceCatalog, DefaultModes) {
  struct Case {
    DeviceSelection device;
    const char* id;
  };
  const Case cases[] = {
      {kHosonI3200, "720x1800_6pass"},
      {kHosonI1600, "i1600_720x1800_observed"},
      {kHosonXp600, "xp600_720x720"},
      {kSenyang, "xp600_720x720"},
      {{DeviceBoard::Senyang, PrintHead::i1600}, "xp600_720x720"},
      {kByhx, "byhx_i3200_720x1800_6pass"},
      {{DeviceBoard::Hoson, static_cast<PrintHead>(-1)}, "720x1800_6pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(default_print_mode(c.device).id, c.id);
    EXPECT_EQ(default_print_mode_id(c.device), c.id);
    // The default is a row of the device's own table.
    EXPECT_EQ(find_print_mode(c.device, c.id), &default_print_mode(c.device));
  }
  EXPECT_EQ(default_print_mode(kSenyang).display_name, "720x720 8PASS (Senyang XP600)");
  EXPECT_EQ(hoson_i3200_default_print_mode().id, "720x1800_6pass");
}

TEST(DeviceCatalog, LookupIsByteExactAndPerDevice) {
  const PrintMode* row = find_print_mode(kHosonI3200, "720x1800_6pass");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row, &hoson_i3200_print_modes()[7]);
  EXPECT_EQ(find_print_mode(kHosonI1600, "720x1800_6pass"), nullptr);
  EXPECT_EQ(find_print_mode(kHosonI3200, "720X1800_6PASS"), nullptr);
  EXPECT_EQ(find_print_mode(kHosonI3200, "720x1800_6pass "), nullptr);
  // The head is not looked at for Senyang.
  const PrintMode* senyang =
      find_print_mode({DeviceBoard::Senyang, PrintHead::i3200}, "xp600_720x1440");
  ASSERT_NE(senyang, nullptr);
  EXPECT_EQ(senyang, &senyang_print_modes()[1]);
  EXPECT_EQ(find_hoson_i3200_print_mode("360x1200_2pass"), &hoson_i3200_print_modes()[1]);
  EXPECT_EQ(find_hoson_i3200_print_mode("xp600_720x720"), nullptr);

  EXPECT_TRUE(is_known_print_mode_id("byhx_i3200_720x1800_6pass"));
  EXPECT_TRUE(is_known_print_mode_id("xp600_720x1440"));
  EXPECT_FALSE(is_known_print_mode_id("720X1800_6PASS"));
  EXPECT_FALSE(is_known_print_mode_id(""));
}

PrintMode mode(const char* id, int x, int y, int passes, int bits = 2) {
  return PrintMode{id, "caller's label", x, y, passes, bits};
}

TEST(DeviceCatalog, MappingOntoDevices) {
  struct Case {
    const char* what;
    DeviceSelection device;
    PrintMode given;
    const char* expected_id;
  };
  const PrintMode observed = i1600_print_modes()[10];  // i1600_720x1800_observed, 12 passes
  const Case cases[] = {
      {"resolution match, empty id", kHosonI3200, mode("", 720, 1800, 6), "720x1800_6pass"},
      {"passes do not matter", kHosonI3200, mode("", 720, 1800, 12), "720x1800_6pass"},
      {"observed i1600 onto i3200", kHosonI3200, observed, "720x1800_6pass"},
      {"observed i1600 onto xp600", kHosonXp600, observed, "xp600_720x720"},
      {"id match wins over resolution", kHosonI3200, mode("360x600_1pass", 720, 3600, 12),
       "360x600_1pass"},
      {"xp600 row onto Senyang", kSenyang, xp600_print_modes()[8], "xp600_720x720"},
      {"anything onto BYHX", kByhx, mode("360x600_1pass", 360, 600, 1),
       "byhx_i3200_720x1800_6pass"},
      {"bits other than 2 never match", kHosonI3200, mode("", 720, 1800, 6, 1), "720x1800_6pass"},
      {"bits other than 2 onto i1600", kHosonI1600, mode("", 720, 600, 4, 4),
       "i1600_720x1800_observed"},
      {"unknown resolution onto i1600", kHosonI1600, mode("x", 1, 1, 1), "i1600_720x1800_observed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PrintMode mapped = map_print_mode_to_device(c.device, c.given);
    EXPECT_EQ(mapped.id, c.expected_id);
    // Always a whole row of the device's table, never the caller's mode.
    const PrintMode* row = find_print_mode(c.device, c.expected_id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(mapped, *row);
  }
  EXPECT_EQ(map_print_mode_to_device(kSenyang, xp600_print_modes()[8]).display_name,
            "720x720 8PASS (Senyang XP600)");
}

TEST(DeviceCatalog, ChannelCountsExtensionsAndNames) {
  struct Case {
    DeviceSelection device;
    std::size_t max_channels;
    const char* extension;
  };
  const Case cases[] = {
      {kHosonI3200, 12, ".prt"},
      {kHosonI1600, 6, ".prn"},
      {kHosonXp600, 7, ".prt"},
      {kSenyang, 8, ".prt"},
      {{DeviceBoard::Senyang, PrintHead::i1600}, 8, ".prn"},
      {kByhx, 10, ".prt"},
      {{DeviceBoard::BYHX, PrintHead::xp600}, 10, ".prt"},
      {{DeviceBoard::Hoson, static_cast<PrintHead>(9)}, 6, ".prt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(device_board_name(c.device.board)) + "/" +
                 print_head_name(c.device.head));
    EXPECT_EQ(max_output_channel_count(c.device), c.max_channels);
    EXPECT_EQ(default_output_extension(c.device), c.extension);
  }
  EXPECT_STREQ(device_board_name(DeviceBoard::Hoson), "Hoson");
  EXPECT_STREQ(device_board_name(DeviceBoard::BYHX), "BYHX");
  EXPECT_STREQ(device_board_name(DeviceBoard::Senyang), "Senyang");
  EXPECT_STREQ(device_board_name(static_cast<DeviceBoard>(17)), "Hoson");
  EXPECT_STREQ(print_head_name(PrintHead::i3200), "i3200");
  EXPECT_STREQ(print_head_name(PrintHead::i1600), "i1600");
  EXPECT_STREQ(print_head_name(PrintHead::xp600), "xp600");
  EXPECT_STREQ(print_head_name(static_cast<PrintHead>(-3)), "i3200");
}

}  // namespace
}  // namespace ryn
