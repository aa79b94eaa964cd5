/*
 * Builds five constant print-mode tables and answers lookups on them by device. A selection is
 * resolved board first: Senyang and BYHX have a table of their own whatever the head, and only
 * after that does the head decide. Each table is a function-local static filled by make_table on
 * first use, so its rows keep their addresses and the references and pointers handed out stay
 * valid as long as the table. Default lookups and mode mapping fall back to another row instead of
 * failing, while the find functions report a missing id with nullptr.
 */
#include "settings/device_catalog.h"

#include <initializer_list>

namespace ryn {

namespace {

// Every built-in mode writes 2 bits per device pixel (drop codes 0..3).
constexpr std::int32_t kBitsPerPixel = 2;

// Leaves out bits_per_pixel, which make_table adds as the same constant for every row. The lists
// below fill the fields by position, so swapped x_dpi and y_dpi values would still compile.
struct Row {
  const char* id;
  const char* display_name;
  std::int32_t x_dpi;
  std::int32_t y_dpi;
  std::int32_t passes;
};

PrintModeTable make_table(std::initializer_list<Row> rows) {
  PrintModeTable table;
  table.reserve(rows.size());
  for (const Row& row : rows) {
    table.push_back(
        PrintMode{row.id, row.display_name, row.x_dpi, row.y_dpi, row.passes, kBitsPerPixel});
  }
  return table;
}

// Returns a pointer into the table itself, not to a copy, so the table must outlive the result. If
// two rows had the same id, the first would win.
const PrintMode* find_in(const PrintModeTable& table, std::string_view id) {
  for (const PrintMode& mode : table) {
    if (mode.id == id) return &mode;
  }
  return nullptr;
}

// The table must not be empty, because front() on an empty vector is undefined. The fallback takes
// over if a row's id is changed but the literal passed by a caller is not.
const PrintMode& find_or_first(const PrintModeTable& table, std::string_view id) {
  const PrintMode* mode = find_in(table, id);
  return mode ? *mode : table.front();
}

}  // namespace

const PrintModeTable& hoson_i3200_print_modes() {
  static const PrintModeTable table = make_table({
      {"360x600_1pass", "360x600 1PASS", 360, 600, 1},
      {"360x1200_2pass", "360x1200 2PASS", 360, 1200, 2},
      {"360x1800_3pass", "360x1800 3PASS", 360, 1800, 3},
      {"360x2400_4pass", "360x2400 4PASS", 360, 2400, 4},
      {"360x3600_6pass", "360x3600 6PASS", 360, 3600, 6},
      {"720x600_2pass", "720x600 2PASS", 720, 600, 2},
      {"720x1200_4pass", "720x1200 4PASS", 720, 1200, 4},
      {"720x1800_6pass", "720x1800 6PASS", 720, 1800, 6},
      {"720x2400_8pass", "720x2400 8PASS", 720, 2400, 8},
      {"720x3600_12pass", "720x3600 12PASS", 720, 3600, 12},
  });
  return table;
}

// The "observed" rows carry their pass count only in the last column (720x900 has 6, 720x1200 has
// 8, 720x1800 has 12), so passes cannot be read out of an id or display name.
const PrintModeTable& i1600_print_modes() {
  static const PrintModeTable table = make_table({
      {"i1600_360x300_1pass", "360x300 1PASS", 360, 300, 1},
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
      {"i1600_720x3600_12pass", "720x3600 12PASS", 720, 3600, 12},
  });
  return table;
}

// Row order matters: default_print_mode takes index 8, counted from zero, which is xp600_720x720.
// A row inserted above it would silently change the default.
const PrintModeTable& xp600_print_modes() {
  static const PrintModeTable table = make_table({
      {"xp600_360x360", "360x360 2PASS", 360, 360, 2},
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
      {"xp600_720x2160", "720x2160 24PASS", 720, 2160, 24},
  });
  return table;
}

// The first row is the board's default mode. Both ids also occur in the xp600 table, with other
// display names.
const PrintModeTable& senyang_print_modes() {
  static const PrintModeTable table = make_table({
      {"xp600_720x720", "720x720 8PASS (Senyang XP600)", 720, 720, 8},
      {"xp600_720x1440", "720x1440 16PASS (Senyang XP600)", 720, 1440, 16},
  });
  return table;
}

const PrintModeTable& byhx_print_modes() {
  static const PrintModeTable table = make_table({
      {"byhx_i3200_720x1800_6pass", "720x1800 6PASS (BYHX i3200)", 720, 1800, 6},
  });
  return table;
}

// The board has to be tested before the head. Otherwise Senyang with xp600 would get the
// twelve-row xp600 table instead of its own two rows.
const PrintModeTable& print_modes_for_device(DeviceSelection device) {
  if (device.board == DeviceBoard::Senyang) return senyang_print_modes();
  if (device.board == DeviceBoard::BYHX) return byhx_print_modes();
  switch (device.head) {
    case PrintHead::i1600:
      return i1600_print_modes();
    case PrintHead::xp600:
      return xp600_print_modes();
    default:
      return hoson_i3200_print_modes();
  }
}

const PrintModeTable& default_device_print_modes() { return hoson_i3200_print_modes(); }

const PrintMode& hoson_i3200_default_print_mode() {
  return find_or_first(hoson_i3200_print_modes(), "720x1800_6pass");
}

// Tests board and head in the same order as print_modes_for_device, so that the default is a row
// of the table that function returns. Keep the two in step when a device is added.
const PrintMode& default_print_mode(DeviceSelection device) {
  if (device.board == DeviceBoard::Senyang) return senyang_print_modes().front();
  if (device.board == DeviceBoard::BYHX) return byhx_print_modes().front();
  switch (device.head) {
    case PrintHead::i1600:
      return find_or_first(i1600_print_modes(), "i1600_720x1800_observed");
    case PrintHead::xp600:
      // The XP600 standard mode, taken by its position in the table.
      return xp600_print_modes()[8];
    default:
      return hoson_i3200_default_print_mode();
  }
}

std::string default_print_mode_id(DeviceSelection device) { return default_print_mode(device).id; }

const PrintMode* find_print_mode(DeviceSelection device, std::string_view id) {
  return find_in(print_modes_for_device(device), id);
}

const PrintMode* find_hoson_i3200_print_mode(std::string_view id) {
  return find_in(hoson_i3200_print_modes(), id);
}

// The result takes all its fields from the table row, so a stored mode with a known id but
// outdated resolution or passes is brought up to date.
PrintMode map_print_mode_to_device(DeviceSelection device, const PrintMode& mode) {
  const PrintModeTable& table = print_modes_for_device(device);
  if (const PrintMode* same_id = find_in(table, mode.id)) return *same_id;
  // Passes are not compared, so they can change: 720x1800_6pass mapped to i1600 gives
  // i1600_720x1800_observed with 12 passes. On xp600 no row is 720x1800, so the result is the
  // default 720x720.
  for (const PrintMode& row : table) {
    if (row.x_dpi == mode.x_dpi && row.y_dpi == mode.y_dpi &&
        row.bits_per_pixel == mode.bits_per_pixel) {
      return row;
    }
  }
  return default_print_mode(device);
}

// The board limit overrides the head limit: xp600 gives 8 on Senyang but 7 on Hoson. The default
// branch covers i1600.
std::size_t max_output_channel_count(DeviceSelection device) {
  if (device.board == DeviceBoard::BYHX) return 10;
  if (device.board == DeviceBoard::Senyang) return 8;
  switch (device.head) {
    case PrintHead::xp600:
      return 7;
    case PrintHead::i3200:
      return 12;
    default:
      return 6;
  }
}

std::string default_output_extension(DeviceSelection device) {
  return device.head == PrintHead::i1600 ? ".prn" : ".prt";
}

const char* device_board_name(DeviceBoard board) {
  switch (board) {
    case DeviceBoard::BYHX:
      return "BYHX";
    case DeviceBoard::Senyang:
      return "Senyang";
    default:
      return "Hoson";
  }
}

const char* print_head_name(PrintHead head) {
  switch (head) {
    case PrintHead::i1600:
      return "i1600";
    case PrintHead::xp600:
      return "xp600";
    default:
      return "i3200";
  }
}

bool is_known_print_mode_id(std::string_view id) {
  return find_in(hoson_i3200_print_modes(), id) || find_in(i1600_print_modes(), id) ||
         find_in(xp600_print_modes(), id) || find_in(byhx_print_modes(), id);
}

}  // namespace ryn
